#pragma once

#include "image/FirmwareImage.h"
#include "linedb/LineDatabase.h"
#include "profile/Conversation.h"
#include "profile/UnitSteps.h"
#include "serial/SerialPort.h"
#include "station/PayloadDigestCheck.h"
#include "station/PortSerials.h"
#include "station/StationLedger.h"
#include "station/StationObserver.h"
#include "station/StationRun.h"
#include "transfer/StatusLines.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeEvents.h"
#include "transfer/UpgradeStatusTexts.h"
#include "transfer/UpgradeTransfer.h"
#include "unit/UnitEvents.h"
#include "unit/UnitVerdict.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// One port of the station on a thread of its own: without the automatic mode one unit; with it,
// wait for a device to ask (or, when the profile talks to it first, to say anything), upgrade
// it, wait for it to leave, and again. A unit is the unit runner's sequence on one open port
// (RunUnitSequence) and its end is DecideUnitEnd's. The worker hears the unit's events (the
// status texts become whole lines, acknowledged blocks progress, blocks sent again and steps are
// passed on) and checks the bytes read for each unit against the hash taken at the start. With
// the line's database each unit takes and settles its serial number through CPortSerials.
class CPortWorker : private IUnitEvents, private IStatusTextView {
public:
    // How often the watcher's reads come back to look at the line and at a stop.
    static constexpr std::chrono::milliseconds kWatchSlice{250};

    // Serves run.config.ports[portIndex]; run and ledger outlive the worker. database: the
    // worker's own connection to the line's database, none without one.
    CPortWorker(const StationRun& run, std::size_t portIndex, IStationLedger& ledger,
                std::unique_ptr<ILineDatabase> database);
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
    bool OpenOwnDevice();
    std::string SameDeviceText(std::size_t holder) const;
    void TellUnavailable(const std::string& reason);
    Watch AwaitRequest();
    void AwaitLeave();
    void CloseWatchPort(); // and frees its device for the other ports
    bool RunUnit(CUpgradeTransfer::Request request);
    UnitRecord FinishUnit(std::uint64_t unit, std::chrono::steady_clock::time_point start,
                          UnitEndFacts facts);
    void Tell(PortState state, std::string_view detail = {});
    void EmitLine(const std::string& line);

    // IUpgradeEvents
    void OnStageEntered(UpgradeStage stage) override { m_texts.OnStageEntered(stage); }
    void OnHandshakeAttempt(int nAttempt, bool bAnswered) override {
        m_texts.OnHandshakeAttempt(nAttempt, bAnswered);
    }
    void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) override;
    void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) override;
    void OnOutcome(const UpgradeResult& result) override { m_texts.OnOutcome(result); }
    void OnBlockResent(const BlockResend& resend) override;
    void OnRunEnded() override { m_texts.OnRunEnded(); }

    // IStatusTextView
    void SetStatusText(std::string_view text) override;
    void AppendStatusText(std::string_view text) override;

    // IConversationObserver
    void OnStepStarted(StepPhase phase, int number, const ProfileStep& step) override;
    void OnStepEnded(StepPhase phase, int number, const ProfileStep& step,
                     const StepEnding& ending) override;

    const StationRun& m_run;
    IStationLedger& m_ledger;
    IStationObserver& m_observer;
    std::size_t m_nPortIndex;
    const StationPort& m_port;
    std::string m_devicePath;
    CFirmwareImage m_image;
    CTolerantReplies m_tolerant;
    CUpgradeStatusTexts m_texts{static_cast<IStatusTextView&>(*this)};
    CStatusLines m_lines{[this](const std::string& line) { EmitLine(line); }};
    CPayloadDigestCheck m_payloadCheck{m_run.image.payloadBytes, m_run.payloadDigest};
    CUpgradeTransfer m_transfer;
    CSerialPort m_line; // the port's line: watched, or opened for the one unit without --watch
    CPortSerials m_serials;
    std::thread m_thread;

    // The unit in progress.
    std::string m_lastStatus;
    std::string m_lastUnavailable;
    std::string m_stepLine; // the status line of the step in progress, not yet ended
    const std::optional<TakenSerial>* m_pUnitSerial = nullptr; // while its sequence runs
};
