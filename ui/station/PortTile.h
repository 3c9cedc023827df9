#pragma once

#include "ui/station-model/StationInbox.h"
#include "ui/station-model/TileView.h"

#include <QFrame>
#include <QString>

#include <chrono>

class QLabel;
class QProgressBar;

// One port of the station, large enough to read from a metre away: its name, its state in words
// on a coloured band, a bar while a unit runs, a line of detail, and its own counters of passed
// and failed units (and of verified ones, once there are any). It takes focus with Tab, and its
// accessible name carries the state, so a screen reader can tell how the port is doing.
class CPortTile : public QFrame {
    Q_OBJECT
public:
    CPortTile(const QString& portName, const QString& devicePath, QWidget* parent = nullptr);

    // The port as the station last told it, and what the tile says of it.
    void Show(const PortReport& port, const TileView& view);

    QString PortName() const { return m_portName; }
    QString StateWords() const;
    QString DetailText() const;
    QString HintText() const;
    QString CountersText() const;
    // The port as the station last told it.
    const PortReport& Report() const { return m_report; }

private:
    QString m_portName;
    PortReport m_report;
    QLabel* m_pName;
    QLabel* m_pState;
    QProgressBar* m_pBar;
    QLabel* m_pDetail;
    QLabel* m_pHint;
    QLabel* m_pCounters;
};
