#pragma once

#include "ui/station-model/EventList.h"

#include <QTreeWidget>

// The last units of a run, newest first, a row each: time, port, unit and result.
class CEventTable : public QTreeWidget {
    Q_OBJECT
public:
    explicit CEventTable(QWidget* parent);

    // The rows as the model keeps them.
    void Show(const CEventList& events);
};
