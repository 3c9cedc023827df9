#pragma once

#include "common/Sha256.h"
#include "image/FirmwareImage.h"
#include "profile/Conversation.h"
#include "profile/UnitSteps.h"
#include "serial/SerialPort.h"
#include "station/StationLedger.h"
#include "station/StationObserver.h"
#include "station/StationRun.h"
#include "transfer/PayloadCheck.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeEvents.h"
#include "transfer/UpgradeStatusTexts.h"
#include "transfer/UpgradeTransfer.h"
#include "unit/UnitVerdict.h"

#include <chrono>
#include <string>
#include <thread>

// One port of the station on a thread of its own: without the automatic mode one unit; with it,
// wait for a device to ask (or, when the profile talks to it first, to say anything), upgrade
// it, wait for it to leave, and again. A unit runs the profile's before steps, the transfer and
// the after steps on one open port. The worker hears the transfer's events (the status texts
// become whole lines, acknowledged blocks become progress), is its payload check (the bytes read
// for this unit against the hash taken at the start), hears of every block the tolerant profile
// sends again and of every step.
class CPortWorker : private IUpgradeEvents,
                    private IStatusTextView,
                    private IPayloadCheck,
                    private IConversationObserver {
public:
    // How often the watcher's reads come back to look at the line and at a stop.
    static constexpr std::chrono::milliseconds kWatchSlice{250};

    // Serves run.config.ports[portIndex]; run and ledger outlive the worker.
    CPortWorker(const StationRun& run, std::size_t portIndex, IStationLedger& ledger);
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
    PayloadFacts UnitFacts(std::uint64_t unit) const;
    std::string ImageProblem();
    UnitRecord FinishUnit(std::uint64_t unit, std::chrono::steady_clock::time_point start,
                          UnitEndFacts facts);
    void Tell(PortState state, std::string_view detail = {});
    void StatusText(std::u16string_view text, bool replace);
    void EmitLine(const std::string& line);

    // IUpgradeEvents
    void OnStageEntered(UpgradeStage stage) override { m_texts.OnStageEntered(stage); }
    void OnHandshakeAttempt(int nAttempt, bool bAnswered) override {
        m_texts.OnHandshakeAttempt(nAttempt, bAnswered);
    }
    void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) override {
        m_texts.OnBlockSending(nBlock, nPayloadEnd);
    }
    void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) override;
    void OnOutcome(const UpgradeResult& result) override { m_texts.OnOutcome(result); }
    void OnBlockResent(const BlockResend& resend) override;
    void OnRunEnded() override { m_texts.OnRunEnded(); }

    // IStatusTextView
    void SetStatusText(std::u16string_view text) override;
    void AppendStatusText(std::u16string_view text) override;

    // IConversationObserver
    void OnStepStarted(StepPhase phase, int number, const ProfileStep& step) override;
    void OnStepEnded(StepPhase phase, int number, const ProfileStep& step,
                     const StepEnding& ending) override;

    // IPayloadCheck
    void Restart() override;
    bool Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) override;

    const StationRun& m_run;
    IStationLedger& m_ledger;
    IStationObserver& m_observer;
    std::size_t m_nPortIndex;
    const StationPort& m_port;
    std::string m_devicePath;
    CFirmwareImage m_image;
    CTolerantReplies m_tolerant;
    CUpgradeStatusTexts m_texts{static_cast<IStatusTextView&>(*this)};
    CUpgradeTransfer m_transfer;
    CSerialPort m_watchPort;
    std::thread m_thread;

    // The unit in progress.
    std::string m_pendingLine;
    std::string m_lastStatus;
    std::string m_lastUnavailable;
    std::string m_stepLine; // the status line of the step in progress, not yet ended
    CSha256 m_hash;
    std::uint64_t m_nHashedBytes = 0;
    bool m_bPayloadChanged = false;
};
