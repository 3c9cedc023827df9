#pragma once

#include "tools/BlockReceiver.h"
#include "tools/DeviceSimOptions.h"
#include "tools/LineNoise.h"
#include "tools/LinePacer.h"
#include "tools/PseudoTerminalHost.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// The simulated device: one upgrade over a pseudo-terminal, answered as a bootloader answers a
// YMODEM batch, with the line paced when asked and the faults of the options committed. Single
// threaded: one loop waits for the line, the next byte due on it, the next answer due, or the
// next request 'C'.
class CDeviceSim {
public:
    // After the verdict, how long the line stays up for the sender to read the last answer;
    // closing it at once would throw away whatever the sender has not read yet.
    static constexpr std::chrono::milliseconds kLinger{2000};
    // When the device's answers may be spoilt, the sender may send the end block again after
    // its wait for an ACK ran out; the line stays up that long.
    static constexpr std::chrono::milliseconds kNoisyLinger{12000};
    // After a spoilt block the device waits for the line to fall silent this long (the rest of
    // a block whose length it misread), then answers NAK.
    static constexpr std::chrono::milliseconds kPurgeQuiet{50};
    // While nobody has the line open there is nothing to wait on, so the device looks this often.
    static constexpr std::chrono::milliseconds kPresencePoll{5};
    // How close to a deadline of a paced line the device stops sleeping and watches the clock.
    static constexpr std::chrono::microseconds kSpinMargin{500};
    static constexpr int kHeaderAnswerSize = 10; // the sender reads its answer ten bytes at a time

    static constexpr int kExitIntact = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitSetup = 3;

    // pSharedLine: a line that the caller opened and keeps across several devices; nullptr makes
    // a line of the device's own, closed when it ends.
    explicit CDeviceSim(DeviceSimOptions options, CPseudoTerminalHost* pSharedLine = nullptr);

    // Runs until the upgrade is over and returns the exit status. stopSignal is set to a signal's
    // number by the caller's handler; those signals are blocked except while the loop waits,
    // with waitMask.
    int Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask);

    // For a console that takes the line back after the transfer: the run ends as soon as its
    // last answer is on the line instead of lingering, since the line stays up anyway.
    void HandBackLine() { m_bHandBackLine = true; }
    // After Run: whether the image arrived intact, the bytes received, and the verdict's words.
    bool Intact() const { return m_outcome == Outcome::Intact; }
    const std::vector<std::uint8_t>& Image() const { return m_image; }
    const std::string& Verdict() const { return m_verdict; }

private:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct TimedByte {
        std::uint8_t byte;
        TimePoint time; // received: when the line has delivered it; sent: when it is due
    };
    enum class Outcome { Running, Intact, Failed };
    struct WakeUp {
        TimePoint time;
        bool precise; // a deadline of the paced line, not just a timer
    };

    int RunOn(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask);
    bool Step(TimePoint now);
    void SenderOpened(TimePoint now);
    void ReadLine(TimePoint now);
    void Deliver(TimePoint until);
    void Handle(const ReceiverEvent& event, TimePoint time);
    bool Answer(FaultStage stage, std::int32_t blockCount, std::vector<std::uint8_t> bytes,
                TimePoint ready);
    void AnswerRepeat(ReceiverEventKind repeated, TimePoint time);
    void EndPurge(TimePoint now);
    void Send(std::uint8_t byte, TimePoint ready);
    void Request(TimePoint now);
    void StopReading(const FaultRule& rule, const std::string& stage);
    void WatchEndBlockDeadline(TimePoint now);
    void Transmit(TimePoint now);
    WakeUp NextWake(TimePoint now) const;
    void Wait(WakeUp wake, const sigset_t* waitMask);
    void Fail(std::string reason);
    void Applied(const FaultRule& rule);
    void Note(const std::string& text) const;
    int Finish();

    DeviceSimOptions m_options;
    CPseudoTerminalHost m_ownLine;
    CPseudoTerminalHost& m_line;
    CBlockReceiver m_receiver;
    CLinePacer m_rxPacer;
    CLinePacer m_txPacer;
    CLineNoise m_rxNoise;
    CLineNoise m_txNoise;
    bool m_bPurging = false;
    TimePoint m_purgeQuietFrom{}; // the last byte thrown away while purging
    std::uint64_t m_nNaksSent = 0;
    std::deque<TimedByte> m_rxQueue;
    std::deque<TimedByte> m_txQueue;
    std::vector<std::uint8_t> m_image;

    bool m_bSenderPresent = false;
    bool m_bSenderSeen = false;
    bool m_bSenderSpoke = false; // a byte has come from the sender: no more requests
    bool m_bMuted = false;
    bool m_bHandBackLine = false;
    int m_nUnreadRequests = -1; // requests 'C' sent beyond the one the handshake takes
    bool m_bHangUpPending = false;
    bool m_bHangUpArmed = false;
    std::string m_hangUpAfter;
    bool m_bStoppedReading = false; // the line takes nothing more from the sender
    std::string m_stoppedAfter;     // the stage answered last before the stop
    TimePoint m_stoppedAt{};
    TimePoint m_nextRequest{};
    TimePoint m_lastHeard{};
    TimePoint m_lingerUntil = TimePoint::max();
    TimePoint m_endBlockDue = TimePoint::max(); // the end block must have begun by then

    Outcome m_outcome = Outcome::Running;
    std::string m_verdict;
    std::vector<std::string> m_faultsApplied;
};
