#pragma once

#include "ui/station-model/PortChoices.h"

#include <QListWidget>
#include <QStringList>

#include <vector>

// The ports to serve, each with a box to tick, in rows that wrap: COM1 to COM16 and the serial
// devices present. Its entries follow devices plugged in and taken away, and the operator's place
// in the list stays where the entries do.
class CPortList : public QListWidget {
    Q_OBJECT
public:
    explicit CPortList(QWidget* parent);

    // The entries as the model offers them; itemChanged tells only of the operator's ticks.
    void Show(const std::vector<PortChoice>& choices);
    // The ticked ports' labels ("COM3", "/dev/ttyUSB0"), in the list's order.
    QStringList Chosen() const;
};
