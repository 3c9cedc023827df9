/*
 * Builds the widgets for the line's database and serial pool, and updates the pool's line.
 * MakeLineDbRow makes both boxes through MakeBox and leaves their pointers in the caller's
 * LineDbRow; box owns the widgets, while the returned layout has no parent until the caller places
 * it.
 */
#include "ui/station/LineDbRow.h"

#include "ui/station/QtLook.h"
#include "ui/station/QtText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace {

namespace text = station_text;

// Creation order matters: Qt's default Tab order follows it, so the database box comes before the
// pool box.
QLineEdit* MakeBox(QWidget* box, const text::ControlText& words, const QString& objectName,
                   QHBoxLayout* row) {
    auto* label = new QLabel(QStringOf(words.label), box);
    auto* edit = new QLineEdit(box);
    edit->setObjectName(objectName);
    edit->setAccessibleName(QStringOf(words.name));
    edit->setToolTip(QStringOf(words.tip));
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit);
    return edit;
}

} // namespace

QHBoxLayout* MakeLineDbRow(QWidget* box, LineDbRow& row) {
    auto* layout = new QHBoxLayout;
    row.pDatabase = MakeBox(box, text::kDatabase, QStringLiteral("database"), layout);
    // The stretch factor can be set only once MakeBox has put the edit in the layout. With 3
    // against 1 the database path gets about three quarters of the shared width.
    layout->setStretchFactor(row.pDatabase, 3);
    layout->addSpacing(16);
    row.pSerialPool = MakeBox(box, text::kSerialPool, QStringLiteral("serialPool"), layout);
    layout->setStretchFactor(row.pSerialPool, 1);
    return layout;
}

QLabel* MakePoolLine(QWidget* parent) {
    auto* line = new QLabel(parent);
    line->setObjectName(QStringLiteral("poolLine"));
    line->setTextFormat(Qt::PlainText);
    line->setFont(FontOf(line->font(), station_look::kTotalsType));
    line->hide();
    return line;
}

void ShowPoolLine(QLabel* line, const std::string& text) {
    line->setText(QStringOf(text));
    line->setVisible(!text.empty());
}
