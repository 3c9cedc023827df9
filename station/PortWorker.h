#pragma once

#include "common/Sha256.h"
#include "image/FirmwareImage.h"
#include "serial/SerialPort.h"
#include "station/UpgradeStation.h"
#include "transfer/PayloadCheck.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeObserver.h"
#include "transfer/UpgradeTransfer.h"

#include <chrono>
#include <string>
#include <thread>

// One port of the station on a thread of its own: without the automatic mode one unit; with it,
// wait for a device to ask, upgrade it, wait for it to leave, and again. It is the transfer's
// observer (status texts become whole lines, positions become acknowledged bytes) and its payload
// check (the bytes read for this unit against the hash taken at the start).
class CPortWorker : private IUpgradeObserver, private IPayloadCheck, private IRetryListener {
public:
    // How often the watcher's reads come back to look at the line and at a stop.
    static constexpr std::chrono::milliseconds kWatchSlice{250};

    CPortWorker(CUpgradeStation& station, std::size_t portIndex);
    ~CPortWorker() override;
    CPortWorker(const CPortWorker&) = delete;
    CPortWorker& operator=(const CPortWorker&) = delete;

    void Start();
    void Join();
    // Any thread: ends the wait or the unit in progress at once.
    void Cancel();

private:
    enum class Watch { Request, Gone, Ending };

    void Main();
    void WatchLoop();
    bool OpenWatchPort();
    Watch AwaitRequest();
    void AwaitLeave();
    bool RunUnit();
    std::string ImageProblem();
    UnitRecord FinishUnit(std::uint64_t unit, std::chrono::steady_clock::time_point start);
    void Tell(PortState state, std::string_view detail = {});
    void StatusText(std::u16string_view text, bool replace);
    void EmitLine(const std::string& line);

    // IUpgradeObserver
    void SetStatusText(std::u16string_view text) override;
    void AppendStatusText(std::u16string_view text) override;
    void SetActionCaption(std::u16string_view) override {}
    void EnableControls(bool) override {}
    void SetProgressPos(std::int32_t) override {}
    void InvalidateProgress() override;
    void PumpOneMessage() override {}

    // IRetryListener
    void OnBlockResent(const BlockResend& resend) override;

    // IPayloadCheck
    void Restart() override;
    bool Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) override;

    CUpgradeStation& m_station;
    std::size_t m_nPortIndex;
    const StationPort& m_port;
    std::string m_devicePath;
    CFirmwareImage m_image;
    CTolerantReplies m_tolerant;
    CUpgradeTransfer m_transfer;
    CSerialPort m_watchPort;
    std::thread m_thread;

    // The unit in progress.
    std::string m_pendingLine;
    std::string m_lastStatus;
    std::string m_lastUnavailable;
    CSha256 m_hash;
    std::uint64_t m_nHashedBytes = 0;
    bool m_bPayloadChanged = false;
};
