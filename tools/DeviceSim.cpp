#include "tools/DeviceSim.h"

#include "transfer/Blocks.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>

using namespace ymodem;

namespace {

std::string Seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

std::string SecondsSince(std::chrono::steady_clock::time_point start) {
    return Seconds(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start));
}

} // namespace

CDeviceSim::CDeviceSim(DeviceSimOptions options, CPseudoTerminalHost* pSharedLine)
    : m_options(std::move(options)), m_line(pSharedLine != nullptr ? *pSharedLine : m_ownLine),
      m_rxPacer(m_options.baudRate), m_txPacer(m_options.baudRate),
      m_rxNoise(m_options.noise.bitErrorRate, m_options.noise.seed),
      m_txNoise(m_options.noiseBack.bitErrorRate, m_options.noiseBack.seed) {
    m_receiver.ExpectLineDamage(m_rxNoise.Active() || m_txNoise.Active());
}

int CDeviceSim::Run(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask) {
    if (m_line.IsOpen())
        return RunOn(stopSignal, waitMask); // a line the caller holds, already announced
    std::string error;
    if (!m_line.Open(error)) {
        std::fprintf(stderr, "device-sim: cannot make a pseudo-terminal: %s\n", error.c_str());
        return kExitSetup;
    }
    if (!m_options.linkPath.empty() && !m_line.Link(m_options.linkPath, error)) {
        std::fprintf(stderr, "device-sim: cannot make the link: %s\n", error.c_str());
        m_line.Close();
        return kExitSetup;
    }
    // The first line tells whoever started the device that the line (and its link) is ready.
    std::printf("%s\n", m_line.FarEndPath().c_str());
    std::fflush(stdout);
    return RunOn(stopSignal, waitMask);
}

int CDeviceSim::RunOn(const volatile std::sig_atomic_t& stopSignal, const sigset_t* waitMask) {
    Note("waiting for the sender on " + m_line.FarEndPath() +
         (m_options.linkPath.empty() ? "" : " (" + m_options.linkPath + ")") +
         (m_options.baudRate ? ", line paced at " + std::to_string(m_options.baudRate) + " bit/s"
                             : ""));
    if (!m_options.profile.empty())
        Note("answering as the profile " + m_options.profile + " does");
    if (m_rxNoise.Active() || m_txNoise.Active())
        Note("flipping bits: " + std::to_string(m_options.noise.bitErrorRate) +
             " of those received, " + std::to_string(m_options.noiseBack.bitErrorRate) +
             " of those sent");

    m_lastHeard = Clock::now();
    for (;;) {
        if (stopSignal != 0) {
            Fail("interrupted by signal " + std::to_string(stopSignal) + " (" +
                 ::strsignal(stopSignal) + "), device " + m_receiver.Describe());
            break;
        }
        if (!Step(Clock::now()))
            break;
        Wait(NextWake(Clock::now()), waitMask);
    }
    return Finish();
}

// One turn of the loop; false when the run is over.
bool CDeviceSim::Step(TimePoint now) {
    const CPseudoTerminalHost::Status status = m_line.Check();
    if (status.farEndOpen && !m_bSenderPresent && !m_bSenderSeen)
        SenderOpened(now);
    if (status.readable && !m_bStoppedReading)
        ReadLine(now);
    if (!m_line.IsOpen())
        return false; // hung up on purpose

    if (!status.farEndOpen && m_bSenderPresent && !m_bSenderSpoke && m_options.units != 0 &&
        !m_bStoppedReading) {
        // A watcher that took a 'C' and let go, so that the sender proper can open the line: a
        // device on a line asks again for whoever comes next.
        m_bSenderPresent = false;
        m_bSenderSeen = false;
        m_txQueue.clear();
        m_nUnreadRequests = -1; // the watcher read its 'C'; the next opener starts afresh
        m_lastHeard = now;
        Note("the line was closed before anything was sent; asking the next opener");
        return true;
    }
    // A sender that closed the line and opened it again at once (a station that waits for the
    // next device) is not seen closing; its open set the line anew, which lifts the hold.
    const bool reopened = m_bStoppedReading && m_bSenderPresent && m_line.HoldLifted();
    if ((!status.farEndOpen || reopened) && m_bSenderPresent) {
        // Whatever the sender wrote before it closed was on the wire; it all counts.
        m_bSenderPresent = false;
        Deliver(TimePoint::max());
        Note("the sender closed the line");
        if (m_bStoppedReading)
            Fail("stopped reading after " + m_stoppedAfter +
                 ", as the fault asked; the sender closed the line " + SecondsSince(m_stoppedAt) +
                 " later");
        else
            Fail("the sender closed the line (device " + m_receiver.Describe() + ")");
        return false;
    }

    Deliver(now);
    if (!m_line.IsOpen())
        return false;
    EndPurge(now);
    WatchEndBlockDeadline(now);
    Transmit(now);
    if (m_bHangUpPending && m_txQueue.empty()) {
        m_bHangUpPending = false;
        m_bHangUpArmed = true;
    }
    Request(now);

    if (m_outcome != Outcome::Running) {
        if (!m_bSenderPresent)
            return false;
        if (!m_txQueue.empty())
            return true;
        if (m_bHandBackLine)
            return false;
        if (m_lingerUntil == TimePoint::max())
            m_lingerUntil = now + (m_txNoise.Active() ? kNoisyLinger : kLinger);
        return now < m_lingerUntil;
    }
    if (now - m_lastHeard >= m_options.idleTimeout) {
        if (m_bStoppedReading)
            Fail("stopped reading after " + m_stoppedAfter +
                 ", as the fault asked; the sender still held the line " +
                 Seconds(m_options.idleTimeout) + " later");
        else if (!m_bSenderSeen)
            Fail("no sender opened the line within " + Seconds(m_options.idleTimeout));
        else
            Fail("nothing from the sender for " + Seconds(m_options.idleTimeout) + " (device " +
                 m_receiver.Describe() + ")");
        return false;
    }
    return true;
}

void CDeviceSim::SenderOpened(TimePoint now) {
    m_bSenderPresent = true;
    m_bSenderSeen = true;
    m_lastHeard = now;
    m_nextRequest = now;
    Note("the sender opened the line");
    if (const FaultRule* rule =
            m_options.faults.Take(FaultStage::Handshake, 0, FaultAction::Delay)) {
        m_nextRequest += rule->delay;
        Applied(*rule);
    }
}

void CDeviceSim::ReadLine(TimePoint now) {
    std::uint8_t buffer[4096];
    while (const std::size_t count = m_line.Read(buffer, sizeof buffer)) {
        if (m_bHangUpArmed) {
            Note("hanging up the line");
            Fail("hung up the line after " + m_hangUpAfter + ", as the fault asked");
            m_line.Close();
            return;
        }
        m_bSenderSpoke = true;
        m_lastHeard = now;
        for (std::size_t i = 0; i < count; ++i)
            m_rxQueue.push_back({m_rxNoise.Carry(buffer[i]), m_rxPacer.Carry(now)});
    }
}

// Hands the receiver every byte the line has delivered by `until`.
void CDeviceSim::Deliver(TimePoint until) {
    while (!m_rxQueue.empty() && m_rxQueue.front().time <= until && m_line.IsOpen()) {
        const TimedByte received = m_rxQueue.front();
        m_rxQueue.pop_front();
        if (m_bPurging) {
            m_purgeQuietFrom = received.time;
            continue;
        }
        const ReceiverEvent event = m_receiver.Push(received.byte);
        if (event.kind != ReceiverEventKind::None)
            Handle(event, received.time);
    }
}

void CDeviceSim::Handle(const ReceiverEvent& event, TimePoint time) {
    switch (event.kind) {
    case ReceiverEventKind::Header: {
        Note("header block: file \"" + event.text + "\", " +
             (event.sizeGiven ? std::to_string(event.imageSize) + " bytes"
                              : std::string("no size (taken as 0 bytes)")));
        std::vector<std::uint8_t> answer;
        if (!m_options.plainHeaderAck) {
            // Requests the sender has not read yet come before the answer; the padding shrinks
            // by as many, so its read of ten bytes still ends with this ACK and 'C'.
            const int padding = kHeaderAnswerSize - 2 - std::max(m_nUnreadRequests, 0);
            answer.assign(static_cast<std::size_t>(std::max(padding, 0)), 0x00);
        }
        answer.push_back(ACK);
        answer.push_back(CRC_REQUEST);
        if (!Answer(FaultStage::Header, 0, std::move(answer), time))
            m_receiver.RejectLast();
        break;
    }
    case ReceiverEventKind::Data:
        if (Answer(FaultStage::Block, event.blockCount, {ACK}, time))
            m_image.insert(m_image.end(), event.data, event.data + event.imageBytes);
        else
            m_receiver.RejectLast();
        break;
    case ReceiverEventKind::Eot:
        Note("EOT after " + std::to_string(m_receiver.DataBlockCount()) + " data blocks");
        if (!Answer(FaultStage::Eot, 0, {ACK, CRC_REQUEST}, time)) {
            m_receiver.RejectLast();
        } else if (m_options.endBlockDeadline.count() > 0) {
            // Counted from when the last 'C' of the answer reaches the sender.
            const auto request =
                std::find_if(m_txQueue.rbegin(), m_txQueue.rend(),
                             [](const TimedByte& sent) { return sent.byte == CRC_REQUEST; });
            if (request != m_txQueue.rend())
                m_endBlockDue = request->time + m_options.endBlockDeadline;
        }
        break;
    case ReceiverEventKind::End:
        if (Answer(FaultStage::End, 0, {ACK}, time)) {
            Note(event.text.empty()
                     ? "end block"
                     : "end block, not all zero behind the empty name: " + event.text);
            if (m_outcome == Outcome::Running) {
                m_outcome = Outcome::Intact;
                m_verdict = "received " + std::to_string(m_image.size()) + " bytes in " +
                            std::to_string(m_receiver.DataBlockCount()) + " blocks, intact";
            }
        } else {
            m_receiver.RejectLast();
        }
        break;
    case ReceiverEventKind::Error:
        // A bootloader would ask again with NAK; this one tells the sender at once and stops.
        if (!m_bMuted) {
            Send(NAK, time);
            ++m_nNaksSent;
        }
        Fail(event.text);
        break;
    case ReceiverEventKind::Damaged:
        Note("spoilt on the line: " + event.text + "; NAK once the line is quiet");
        m_bPurging = true;
        m_purgeQuietFrom = time;
        break;
    case ReceiverEventKind::Repeat:
        AnswerRepeat(event.repeated, time);
        break;
    case ReceiverEventKind::None:
        break;
    }
}

// Queues the answer to one stage, as the faults shape it. True when it acknowledges (holds ACK),
// so the receiver keeps what it answered.
bool CDeviceSim::Answer(FaultStage stage, std::int32_t blockCount, std::vector<std::uint8_t> bytes,
                        TimePoint ready) {
    if (m_bMuted)
        return false;
    if (const FaultRule* rule = m_options.faults.Take(stage, blockCount, FaultAction::Silent)) {
        Note("fault " + rule->ruleText + ": silent from " + DescribeStage(stage, blockCount) +
             " on");
        m_bMuted = true;
        Applied(*rule);
        return false;
    }
    bool replaced = false;
    if (const FaultRule* rule = m_options.faults.Take(stage, blockCount, FaultAction::Answer)) {
        replaced = true;
        std::string hex;
        for (const std::uint8_t byte : rule->answer) {
            char pair[4];
            std::snprintf(pair, sizeof pair, " %02X", byte);
            hex += pair;
        }
        Note("fault " + rule->ruleText + ": answering " + DescribeStage(stage, blockCount) +
             (hex.empty() ? " with nothing" : " with" + hex));
        bytes = rule->answer;
        Applied(*rule);
    }
    if (const FaultRule* rule = m_options.faults.Take(stage, blockCount, FaultAction::Delay)) {
        ready += rule->delay;
        Applied(*rule);
    }
    const FaultRule* lateRequest =
        m_options.faults.Take(stage, blockCount, FaultAction::LateRequest);
    if (lateRequest != nullptr) {
        // As a bootloader whose own read times out before it asks again: the answer goes without
        // its 'C' (and without the padding meant for a sender that reads ten bytes at once).
        std::erase(bytes, CRC_REQUEST);
        if (!replaced && stage == FaultStage::Header)
            std::erase(bytes, std::uint8_t{0x00});
        Note("fault " + lateRequest->ruleText + ": the 'C' after " +
             DescribeStage(stage, blockCount) + " follows " + Seconds(lateRequest->delay) +
             " later");
        Applied(*lateRequest);
    }
    for (const std::uint8_t byte : bytes)
        Send(byte, ready);
    if (lateRequest != nullptr)
        Send(CRC_REQUEST, ready + lateRequest->delay);
    if (const FaultRule* rule = m_options.faults.Take(stage, blockCount, FaultAction::HangUp)) {
        m_bHangUpPending = true;
        m_hangUpAfter = DescribeStage(stage, blockCount);
        Applied(*rule);
    }
    if (const FaultRule* rule = m_options.faults.Take(stage, blockCount, FaultAction::StopReading))
        StopReading(*rule, DescribeStage(stage, blockCount));
    return std::find(bytes.begin(), bytes.end(), ACK) != bytes.end();
}

// The answer is queued, not yet on the line, so the hold reaches the sender first: having read
// the answer, the sender finds the line taking nothing. The idle time-out counts from here, since
// nothing the sender does can be seen any more.
void CDeviceSim::StopReading(const FaultRule& rule, const std::string& stage) {
    Note("fault " + rule.ruleText + ": after answering " + stage +
         ", reading nothing more and saying nothing");
    if (!m_line.HoldSenderWrites())
        Note("the terminal refused to hold the sender's writes: " + std::string(strerror(errno)));
    m_bStoppedReading = true;
    m_bMuted = true;
    m_stoppedAfter = stage;
    m_stoppedAt = Clock::now();
    m_lastHeard = m_stoppedAt;
    Applied(rule);
}

// The sender did not get the answer to what the device took last and sent it again: the same
// answer again, and nothing kept twice. Faults acted on the first answer and stay out of this one.
void CDeviceSim::AnswerRepeat(ReceiverEventKind repeated, TimePoint time) {
    std::vector<std::uint8_t> answer{ACK};
    if (repeated == ReceiverEventKind::Header || repeated == ReceiverEventKind::Eot)
        answer.push_back(CRC_REQUEST);
    Note(std::string(repeated == ReceiverEventKind::Header ? "header block"
                     : repeated == ReceiverEventKind::Data ? "data block"
                     : repeated == ReceiverEventKind::Eot  ? "EOT"
                                                           : "end block") +
         " received again after its answer; answered again, kept once");
    if (m_bMuted)
        return;
    for (const std::uint8_t byte : answer)
        Send(byte, time);
}

// A spoilt block is answered with NAK once the rest of it has passed, so that the sender's next
// sending starts on a clean line.
void CDeviceSim::EndPurge(TimePoint now) {
    if (!m_bPurging || now < m_purgeQuietFrom + kPurgeQuiet ||
        (!m_rxQueue.empty() && m_rxQueue.front().time <= now))
        return;
    m_bPurging = false;
    if (m_bMuted || m_outcome != Outcome::Running)
        return;
    Send(NAK, now);
    ++m_nNaksSent;
}

void CDeviceSim::Send(std::uint8_t byte, TimePoint ready) {
    m_txQueue.push_back({m_txNoise.Carry(byte), m_txPacer.Carry(ready)});
}

// The request 'C' that starts the transfer, again every second while the sender says nothing.
void CDeviceSim::Request(TimePoint now) {
    if (!m_bSenderPresent || m_bSenderSpoke || m_bMuted || m_outcome != Outcome::Running ||
        now < m_nextRequest)
        return;
    m_nextRequest += m_options.requestInterval;
    if (m_nextRequest <= now)
        m_nextRequest = now + m_options.requestInterval;
    const std::size_t queued = m_txQueue.size();
    Answer(FaultStage::Handshake, 0, {CRC_REQUEST}, now);
    if (std::any_of(m_txQueue.begin() + static_cast<std::ptrdiff_t>(queued), m_txQueue.end(),
                    [](const TimedByte& sent) { return sent.byte == CRC_REQUEST; }))
        ++m_nUnreadRequests;
}

// A receiver that gives up when the end block is late: the sender must send it at once after
// the 'C' that follows EOT.
void CDeviceSim::WatchEndBlockDeadline(TimePoint now) {
    if (m_endBlockDue == TimePoint::max())
        return;
    if (m_receiver.CurrentStage() != CBlockReceiver::Stage::End || m_receiver.InsideBlock()) {
        m_endBlockDue = TimePoint::max(); // it has begun, or the run went another way
        return;
    }
    if (now < m_endBlockDue)
        return;
    m_endBlockDue = TimePoint::max();
    Note("timed out waiting for the end block; no more answers");
    Fail("the end block did not begin within " + Seconds(m_options.endBlockDeadline) +
         " of the 'C' after EOT (device " + m_receiver.Describe() + ")");
    m_bMuted = true;
}

void CDeviceSim::Transmit(TimePoint now) {
    std::uint8_t due[256];
    std::size_t count = 0;
    while (count < m_txQueue.size() && count < sizeof due && m_txQueue[count].time <= now) {
        due[count] = m_txQueue[count].byte;
        ++count;
    }
    if (count == 0)
        return;
    // Nobody listening: the bytes are lost, as on a real line.
    const std::size_t written = m_bSenderPresent ? m_line.Write(due, count) : count;
    m_txQueue.erase(m_txQueue.begin(), m_txQueue.begin() + static_cast<std::ptrdiff_t>(written));
}

CDeviceSim::WakeUp CDeviceSim::NextWake(TimePoint now) const {
    // Byte deadlines of the line, which a paced line must meet closely...
    TimePoint lineDue = TimePoint::max();
    if (!m_txQueue.empty())
        lineDue = std::max(m_txQueue.front().time, now);
    // (the receiver can only make news when the byte that completes its next event is due)
    const std::size_t needed = m_bPurging ? 1 : m_receiver.BytesToNextEvent();
    if (m_rxQueue.size() >= needed)
        lineDue = std::min(lineDue, m_rxQueue[needed - 1].time);

    // ...and the timers, which need no such care.
    TimePoint timer =
        m_outcome == Outcome::Running ? m_lastHeard + m_options.idleTimeout : m_lingerUntil;
    if (m_bSenderPresent && !m_bSenderSpoke && !m_bMuted && m_outcome == Outcome::Running)
        timer = std::min(timer, m_nextRequest);
    timer = std::min(timer, m_endBlockDue);
    if (m_bPurging)
        timer = std::min(timer, m_purgeQuietFrom + kPurgeQuiet);
    if (!m_bSenderPresent || (!m_txQueue.empty() && m_txQueue.front().time <= now))
        timer = std::min(timer, now + kPresencePoll); // nothing to wait on, or the terminal is full
    if (m_bStoppedReading && m_bSenderPresent)
        timer = std::min(timer, now + kPresencePoll); // a sender that opens the line again

    if (lineDue < timer)
        return {lineDue, m_rxPacer.Paced()};
    return {timer, false};
}

void CDeviceSim::Wait(WakeUp wake, const sigset_t* waitMask) {
    // A paced line has deadlines a tenth of a millisecond apart, finer than the system's timers
    // keep; the last stretch before such a deadline is spent watching the clock.
    const TimePoint sleepUntil = wake.precise ? wake.time - kSpinMargin : wake.time;
    const auto remaining =
        std::max(std::chrono::nanoseconds(0),
                 std::chrono::duration_cast<std::chrono::nanoseconds>(sleepUntil - Clock::now()));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(remaining);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>((remaining - seconds).count());
    // Once the device reads nothing, what waits on the line would wake it at once: only the
    // sender closing it (POLLHUP, which needs no asking) is waited for.
    pollfd entry{m_line.Descriptor(), static_cast<short>(m_bStoppedReading ? 0 : POLLIN), 0};
    const bool watchLine = m_bSenderPresent && m_line.IsOpen();
    // Always called, even with nothing to wait for: the stop signals arrive only in here.
    if (::ppoll(watchLine ? &entry : nullptr, watchLine ? 1 : 0, &timeout, waitMask) != 0 ||
        !wake.precise)
        return; // bytes came, a signal, or the time
    while (Clock::now() < wake.time) {
        if (watchLine && ::poll(&entry, 1, 0) > 0)
            return;
    }
}

void CDeviceSim::Fail(std::string reason) {
    if (m_outcome != Outcome::Running)
        return; // the first failure is the verdict
    m_outcome = Outcome::Failed;
    m_verdict = std::move(reason);
}

void CDeviceSim::Applied(const FaultRule& rule) {
    if (std::find(m_faultsApplied.begin(), m_faultsApplied.end(), rule.ruleText) ==
        m_faultsApplied.end())
        m_faultsApplied.push_back(rule.ruleText);
}

void CDeviceSim::Note(const std::string& text) const {
    if (!m_options.quiet)
        std::fprintf(stderr, "device-sim: %s\n", text.c_str());
}

int CDeviceSim::Finish() {
    m_line.ReleaseSenderWrites(); // the next device on a shared line reads it afresh
    if (&m_line == &m_ownLine)
        m_line.Close();
    if (m_outcome == Outcome::Running)
        Fail("stopped (device " + m_receiver.Describe() + ")");

    if (!m_options.outPath.empty()) {
        std::ofstream out(m_options.outPath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(m_image.data()),
                  static_cast<std::streamsize>(m_image.size()));
        out.close();
        if (!out && m_outcome == Outcome::Intact) {
            m_outcome = Outcome::Failed;
            m_verdict = "cannot write " + m_options.outPath + ": " + std::strerror(errno);
        }
    }

    std::string faults;
    for (const std::string& ruleText : m_faultsApplied)
        faults += (faults.empty() ? " (faults applied: " : ", ") + ruleText;
    if (!faults.empty())
        faults += ")";
    // On a noisy line the NAKs say how often the sender had to send a block again.
    const std::string naks = m_rxNoise.Active() || m_txNoise.Active()
                                 ? ", " + std::to_string(m_nNaksSent) + " NAKs sent"
                                 : std::string();
    std::fprintf(stderr, "device-sim: %s%s%s%s\n",
                 m_outcome == Outcome::Intact ? "" : "FAILED: ", m_verdict.c_str(), naks.c_str(),
                 faults.c_str());
    std::fflush(stderr);
    return m_outcome == Outcome::Intact ? kExitIntact : kExitFailed;
}
