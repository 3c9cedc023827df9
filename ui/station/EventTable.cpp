/*
 * Shows the model's unit events as a flat table. The constructor fixes the columns once, and Show
 * replaces all rows at each call, so nothing carries over between calls and the cells must follow
 * the order of the headings.
 */
#include "ui/station/EventTable.h"

#include "ui/station-model/StationWindowText.h"
#include "ui/station/QtText.h"

#include <QHeaderView>
#include <QStringList>

CEventTable::CEventTable(QWidget* parent) : QTreeWidget(parent) {
    setObjectName(QStringLiteral("events"));
    setAccessibleName(QStringOf(station_text::kEvents.name));
    QStringList columns;
    for (const std::string_view column : station_text::kEventColumns)
        columns.append(QStringOf(column));
    setHeaderLabels(columns);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    header()->setStretchLastSection(true);
    for (int column = 0; column < 3; ++column)
        header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    setMinimumWidth(300);
    setMaximumWidth(400);
}

void CEventTable::Show(const CEventList& events) {
    clear();
    // The rows are made without a parent; addTopLevelItems hands them to the tree in one step, and
    // the next clear() deletes them.
    QList<QTreeWidgetItem*> items;
    for (const EventRow& row : events.Rows())
        items.append(
            new QTreeWidgetItem(QStringList{QStringOf(row.time), QStringOf(row.port),
                                            QString::number(row.unit), QStringOf(row.result)}));
    addTopLevelItems(items);
}
