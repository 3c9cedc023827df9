/*
 * Keeps a list of tickable ports in step with the model's choices. Show edits the existing entries
 * in place instead of rebuilding the list, so current entry and scroll position survive where they
 * can. Each entry carries its port label in a data role of its own; Show matches by it and Chosen
 * returns it, whatever text is displayed.
 */
#include "ui/station/PortList.h"

#include "ui/station-model/StationWindowText.h"
#include "ui/station/QtText.h"

#include <QSignalBlocker>

namespace {

constexpr int kLabelRole = Qt::UserRole;

} // namespace

CPortList::CPortList(QWidget* parent) : QListWidget(parent) {
    setObjectName(QStringLiteral("ports"));
    setAccessibleName(QStringOf(station_text::kPorts.name));
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setSpacing(2);
    // Two rows of entries: the sixteen COM ports and a few present devices.
    setMaximumHeight(2 * (fontMetrics().height() + 10) + 6);
}

void CPortList::Show(const std::vector<PortChoice>& choices) {
    // Blocks the widget's own signals, itemChanged among them, while the model's state is written;
    // the item model is a separate object and still updates the view.
    const QSignalBlocker quiet(this);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const PortChoice& choice = choices[i];
        const QString label = QStringOf(choice.label);
        const int row = static_cast<int>(i);
        // The entry is moved up from further down when it is there, else made.
        int found = row;
        // Rows before this one already match the choices, so the search starts here. With A, B, C
        // shown and A, C wanted, C is found at row 2 and moved to row 1; B slides to the end and
        // is deleted below.
        while (found < count() && item(found)->data(kLabelRole) != label)
            ++found;
        QListWidgetItem* entry = nullptr;
        if (found < count()) {
            entry = found == row ? item(row) : takeItem(found);
        } else {
            entry = new QListWidgetItem;
            entry->setData(kLabelRole, label);
            entry->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        }
        // Both a new entry and one lifted out by takeItem belong to no list at this point; an
        // entry already in its place does, and is not inserted again.
        if (entry->listWidget() == nullptr)
            insertItem(row, entry);
        if (entry->text() != QStringOf(choice.text))
            entry->setText(QStringOf(choice.text));
        entry->setToolTip(QStringOf(choice.tooltip));
        const Qt::CheckState state = choice.bChosen ? Qt::Checked : Qt::Unchecked;
        if (entry->checkState() != state)
            entry->setCheckState(state);
    }
    // What was not matched has been pushed behind the wanted rows. takeItem gives up ownership, so
    // the entry must be deleted here.
    while (count() > static_cast<int>(choices.size()))
        delete takeItem(count() - 1);
}

QStringList CPortList::Chosen() const {
    QStringList labels;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            labels.append(item(i)->data(kLabelRole).toString());
    return labels;
}
