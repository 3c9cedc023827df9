/*
 * Turns the events of an upgrade run into terminal output: status texts on standard output, the
 * progress bar and verbose notes on standard error. Stage, handshake, block and outcome events go
 * to m_texts, which calls back through SetStatusText and AppendStatusText, and both end in
 * WriteStatus. The bar and the status text share the screen, so WriteStatus first closes the bar's
 * line. Notes gather in m_notes and go out when no status line is open. Finish belongs after the
 * last event, because it closes the bar and writes any note still held back.
 */
#include "cli/CliObserver.h"

#include "cli/Platform.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100); // at most ten redraws a second
constexpr int kBarWidth = 30;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

CCliObserver::CCliObserver(std::int32_t payloadSize, bool showProgress, bool verbose)
    : m_nPayloadSize(payloadSize), m_bShowProgress(showProgress), m_bVerbose(verbose),
      m_startTime(Clock::now()), m_phaseStart(m_startTime) {}

void CCliObserver::OnStageEntered(UpgradeStage stage) {
    m_texts.OnStageEntered(stage);
    if (stage == UpgradeStage::Connect || stage == UpgradeStage::Data)
        NotePhase(CUpgradeStatusTexts::CaptionDuring(stage));
}

void CCliObserver::OnHandshakeAttempt(int nAttempt, bool bAnswered) {
    m_texts.OnHandshakeAttempt(nAttempt, bAnswered);
}

// The bar moves as each data block goes, showing what the receiver has acknowledged before it.
void CCliObserver::OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) {
    m_texts.OnBlockSending(nBlock, nPayloadEnd);
    // Block 0 is YMODEM's header block and carries no payload, so neither the bar nor the data
    // clock starts with it.
    if (nBlock == 0)
        return;
    m_nProgressPos = m_nBytesAcked;
    if (!m_bDataPhase) {
        m_bDataPhase = true;
        // Set before the first draw, because DrawProgress derives the rate and the time left from
        // it.
        m_phaseStart = Clock::now(); // the first data block is about to go
    }
    DrawProgress(false);
}

void CCliObserver::OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) {
    m_texts.OnBlockAcked(nBlock, nBytesAcked, bLast);
    // Only stored here: the bar takes it up when the next block goes, and the last block's bytes
    // show through OnOutcome.
    m_nBytesAcked = nBytesAcked;
}

void CCliObserver::OnOutcome(const UpgradeResult& result) {
    const bool bSucceeded = result.outcome == UpgradeOutcome::Succeeded;
    // Done before m_texts hears the outcome: the text it writes closes the bar with a last redraw,
    // which then shows 100%. After a failure the bar keeps the last acknowledged position.
    if (bSucceeded)
        m_nProgressPos = static_cast<std::uint64_t>(std::max<std::int32_t>(result.nPayloadSize, 0));
    m_texts.OnOutcome(result);
    if (m_bVerbose && m_bDataPhase && bSucceeded) {
        const double seconds = Seconds(Clock::now() - m_phaseStart);
        std::fprintf(stderr, "upgrade-cli: data phase %.3f s, %.0f bytes/s\n", seconds,
                     seconds > 0 ? m_nPayloadSize / seconds : 0.0);
    }
}

void CCliObserver::OnRunEnded() {
    m_texts.OnRunEnded();
    NotePhase(CUpgradeStatusTexts::IdleCaption());
}

// Text already written to a stream cannot be replaced, so setting and appending both just write
// on.
void CCliObserver::SetStatusText(std::string_view text) {
    WriteStatus(text);
}

void CCliObserver::AppendStatusText(std::string_view text) {
    WriteStatus(text);
}

void CCliObserver::OnBlockResent(const BlockResend& resend) {
    if (!m_bVerbose)
        return;
    EndProgressLine();
    m_notes += "upgrade-cli: " + DescribeResend(resend) + "\n";
    if (!m_bStatusLineOpen)
        WriteNotes();
}

void CCliObserver::OnStepStarted(StepPhase /*phase*/, int /*number*/, const ProfileStep& step) {
    WriteStatus(StepStatusText(step));
}

void CCliObserver::OnStepEnded(StepPhase /*phase*/, int /*number*/, const ProfileStep& step,
                               const StepEnding& ending) {
    // The end words complete the line OnStepStarted opened. A failed step gets them only while
    // that line is still open, so no stray line appears before the reason.
    if (ending.passed || m_bStatusLineOpen)
        WriteStatus(StepEndWords(step, ending) + "\r\n");
    if (!ending.passed)
        WriteStatus(ending.failure + "\r\n");
}

void CCliObserver::Finish() {
    EndProgressLine();
    WriteNotes();
    if (m_bVerbose)
        std::fprintf(stderr, "upgrade-cli: total %.3f s\n", Seconds(Clock::now() - m_startTime));
}

// The texts are written in ASCII, each other character as one '?'; "\r\n" becomes the
// terminal's newline.
void CCliObserver::WriteStatus(std::string_view text) {
    EndProgressLine();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        // UTF-8 continuation bytes have the form 10xxxxxx. For the bytes C3 A9, C3 prints '?' and
        // A9 is skipped, so one character gives one '?'.
        if ((byte & 0xC0) == 0x80)
            continue; // the rest of a character already written as '?'
        std::fputc(byte < 0x80 ? static_cast<char>(byte) : '?', stdout);
        m_bStatusLineOpen = byte != '\n';
        if (!m_bStatusLineOpen && !m_notes.empty()) {
            // Standard output is flushed first, so that on a terminal the finished line appears
            // above the notes.
            std::fflush(stdout);
            WriteNotes();
        }
    }
    if (std::fflush(stdout) != 0 && errno == EPIPE)
        EndForLostOutput(); // the reader of the status lines went away (| head)
}

void CCliObserver::NotePhase(std::string_view caption) {
    if (!m_bVerbose)
        return;
    char time[32];
    std::snprintf(time, sizeof time, "%6.3f s  ", Seconds(Clock::now() - m_startTime));
    m_notes += "upgrade-cli: ";
    m_notes += time;
    m_notes += caption;
    m_notes += '\n';
    if (!m_bStatusLineOpen)
        WriteNotes();
}

void CCliObserver::WriteNotes() {
    std::fputs(m_notes.c_str(), stderr);
    std::fflush(stderr);
    m_notes.clear();
}

void CCliObserver::DrawProgress(bool force) {
    if (!m_bShowProgress)
        return;
    const auto now = Clock::now();
    // The first draw of a new bar is never held back, since m_bProgressDrawn is still false then.
    if (!force && m_bProgressDrawn && now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;

    const long long total = std::max<std::int32_t>(m_nPayloadSize, 0);
    const long long sent = std::min<long long>(static_cast<long long>(m_nProgressPos), total);
    // An empty payload counts as complete, which also avoids dividing by zero. With 262144 of
    // 1048576 bytes after 20 s: fraction 0.25, 7 of 30 marks (7.5 cut down), 12.8 KiB/s and 60 s
    // left.
    const double fraction = total > 0 ? static_cast<double>(sent) / total : 1.0;
    const double elapsed = Seconds(now - m_phaseStart);
    const double rate = elapsed > 0 ? sent / elapsed : 0.0;
    const double left = rate > 0 ? (total - sent) / rate : 0.0;

    char bar[kBarWidth + 1];
    const int filled = static_cast<int>(fraction * kBarWidth);
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    // "\r" goes back to the line's start and "\033[K" clears what a longer earlier text left
    // behind.
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld bytes  %.1f KiB/s  %.0f s left\033[K", bar,
                 static_cast<int>(fraction * 100), sent, total, rate / 1024.0, left);
    std::fflush(stderr);
    m_bProgressDrawn = true;
}

// The bar keeps its last state on its own line, and the next text starts below it.
void CCliObserver::EndProgressLine() {
    if (m_bProgressDrawn) {
        // Forced, since the redraw interval could otherwise leave an older position on the line
        // that stays.
        DrawProgress(true);
        std::fputc('\n', stderr);
        m_bProgressDrawn = false;
    }
}
