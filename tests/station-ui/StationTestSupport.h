#pragma once

#include "tests/support/LinkedDeviceSim.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// device-sim serving devices one after another on a pseudo-terminal linked as a COM port, with
// its verdict lines kept, one per device: "device-sim: received ... intact" or
// "device-sim: FAILED: ...". Ended when the object goes.
class CSimulatedDevices {
public:
    CSimulatedDevices() = default;
    ~CSimulatedDevices();
    CSimulatedDevices(const CSimulatedDevices&) = delete;
    CSimulatedDevices& operator=(const CSimulatedDevices&) = delete;

    // Starts device-sim with --link linkPath, --quiet and the arguments, and waits until it has
    // told its pseudo-terminal (its link exists by then). False, with the reason in Error(),
    // otherwise.
    bool Start(const QString& linkPath, const QStringList& arguments);
    // Ends it (SIGTERM) and waits; the verdicts are complete after this.
    void End();
    // The verdicts so far, in the devices' order.
    QStringList Verdicts() const;
    QString Error() const { return m_error; }

private:
    std::unique_ptr<LinkedDeviceSim> m_pProcess;
    QString m_error;
};

// The payload of an image file: everything after its 16-byte header.
QByteArray PayloadOf(const QString& imagePath);

// Keeps the station's set-up store, its profiles folder (config/upgrade-utility/profiles), its
// data folder and its COM links (COM<n> entries) in folder, and shows the port list a made-up
// machine under folder/root, empty unless the test fills it: the test sees nothing of the machine's
// or the user's own.
void KeepStationStateIn(const QTemporaryDir& folder);
