#include "cli/CliObserver.h"

#include <algorithm>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100); // at most ten redraws a second
constexpr int kBarWidth = 30;
constexpr std::int32_t kBlockPayload = 1024;

double Seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

} // namespace

CCliObserver::CCliObserver(std::int32_t payloadSize, bool showProgress, bool verbose)
    : m_nPayloadSize(payloadSize), m_bShowProgress(showProgress), m_bVerbose(verbose),
      m_startTime(Clock::now()), m_phaseStart(m_startTime) {}

void CCliObserver::SetStatusText(std::u16string_view text) {
    WriteStatus(text);
}

void CCliObserver::AppendStatusText(std::u16string_view text) {
    WriteStatus(text);
}

void CCliObserver::SetActionCaption(std::u16string_view text) {
    NotePhase(text);
}

void CCliObserver::EnableControls(bool) {}

// The window's bar shows the position as given. The terminal's bar counts acknowledged bytes
// instead: in the data loop each position names the end of the block about to go, so the bytes
// acknowledged are one block behind it; the final position, after the last ACK, counts whole.
void CCliObserver::SetProgressPos(std::int32_t pos) {
    m_nProgressPos = pos;
}

void CCliObserver::InvalidateProgress() {
    m_nProgressPos -= kBlockPayload;
    if (!m_bDataPhase) {
        m_bDataPhase = true;
        m_phaseStart = Clock::now(); // the first data block is about to go
    }
    DrawProgress(false);
}

void CCliObserver::PumpOneMessage() {}

void CCliObserver::OnBlockResent(const BlockResend& resend) {
    if (!m_bVerbose)
        return;
    EndProgressLine();
    m_notes += "upgrade-cli: " + DescribeResend(resend) + "\n";
    if (!m_bStatusLineOpen)
        WriteNotes();
}

void CCliObserver::Finish() {
    EndProgressLine();
    WriteNotes();
    if (m_bVerbose)
        std::fprintf(stderr, "upgrade-cli: total %.3f s\n", Seconds(Clock::now() - m_startTime));
}

// The texts are plain ASCII; "\r\n" becomes the terminal's newline.
void CCliObserver::WriteStatus(std::u16string_view text) {
    EndProgressLine();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        std::fputc(text[i] < 0x80 ? static_cast<char>(text[i]) : '?', stdout);
        m_bStatusLineOpen = text[i] != u'\n';
        if (!m_bStatusLineOpen && !m_notes.empty()) {
            std::fflush(stdout);
            WriteNotes();
        }
    }
    std::fflush(stdout);
    if (m_bVerbose && m_bDataPhase && text.find(u"successful") != std::u16string_view::npos) {
        const double seconds = Seconds(Clock::now() - m_phaseStart);
        std::fprintf(stderr, "upgrade-cli: data phase %.3f s, %.0f bytes/s\n", seconds,
                     seconds > 0 ? m_nPayloadSize / seconds : 0.0);
    }
}

void CCliObserver::NotePhase(std::u16string_view caption) {
    if (!m_bVerbose)
        return;
    char time[32];
    std::snprintf(time, sizeof time, "%6.3f s  ", Seconds(Clock::now() - m_startTime));
    m_notes += "upgrade-cli: ";
    m_notes += time;
    for (char16_t c : caption)
        m_notes += static_cast<char>(c);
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
    if (!force && m_bProgressDrawn && now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;

    const long long total = std::max<std::int32_t>(m_nPayloadSize, 0);
    const long long sent = std::clamp<long long>(m_nProgressPos, 0, total);
    const double fraction = total > 0 ? static_cast<double>(sent) / total : 1.0;
    const double elapsed = Seconds(now - m_phaseStart);
    const double rate = elapsed > 0 ? sent / elapsed : 0.0;
    const double left = rate > 0 ? (total - sent) / rate : 0.0;

    char bar[kBarWidth + 1];
    const int filled = static_cast<int>(fraction * kBarWidth);
    for (int i = 0; i < kBarWidth; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[kBarWidth] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld bytes  %.1f KiB/s  %.0f s left\033[K", bar,
                 static_cast<int>(fraction * 100), sent, total, rate / 1024.0, left);
    std::fflush(stderr);
    m_bProgressDrawn = true;
}

// The bar keeps its last state on its own line, and the next text starts below it.
void CCliObserver::EndProgressLine() {
    if (m_bProgressDrawn) {
        DrawProgress(true);
        std::fputc('\n', stderr);
        m_bProgressDrawn = false;
    }
}
