/*
 * Turns the events of an upgrade run into status texts, and into caption, control, progress and
 * pump calls when a window is attached. Stage and outcome events pick a constant text and pass it
 * through Show, which records its last words and then hands the text to the view. The texts are
 * fragments that join up on screen, so they rely on the events arriving in run order. Without a
 * window, the window-only steps are skipped and the texts stay the same.
 */
#include "transfer/UpgradeStatusTexts.h"

#include <string>

namespace {

// A status text and its last words, which a one-line summary (a station's port, a unit record)
// shows alone.
struct StatusText {
    // Both views look into the same characters, so phrase is valid only as long as the storage
    // behind text.
    std::string_view text;
    std::string_view phrase;
};

// The last line of a text that has one, without its line end and the space that joins it to the
// text before.
constexpr std::string_view LastWords(std::string_view text) {
    // The trailing line end has to go first, or rfind would stop at it and leave nothing. "
    // Complete.\r\nUpgrading....\r\n" loses its last "\r\n", then everything through the remaining
    // '\n', which leaves "Upgrading....".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (const std::size_t lineEnd = text.rfind('\n'); lineEnd != std::string_view::npos)
        text.remove_prefix(lineEnd + 1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

constexpr StatusText Phrased(std::string_view text) {
    return StatusText{text, LastWords(text)};
}

constexpr StatusText kCannotOpenPort = Phrased("Cannot open COM Port!\r\n");
constexpr StatusText kConnecting = Phrased("Connecting....");
constexpr StatusText kConnectFailed = Phrased("Connect failed.\r\n");
constexpr StatusText kConnected = Phrased(" Connected.\r\nInitializing....");
constexpr StatusText kHeaderComplete = Phrased(" Complete.\r\nUpgrading....\r\n");
constexpr StatusText kErrorOccurs = Phrased("Error occurs!\r\n");
constexpr StatusText kUpgradeSuccessful = Phrased("Upgrade successful!\r\n");
constexpr StatusText kDeviceCancelled = Phrased("The device cancelled the transfer.\r\n");
constexpr StatusText kDeviceStoppedReading = Phrased("The device stopped reading.\r\n");

// These are the two texts with a line break in the middle, one without a line end behind it and
// one with, so a change to LastWords that breaks either case stops the build.
static_assert(kConnected.phrase == "Initializing....");
static_assert(kHeaderComplete.phrase == "Upgrading....");

constexpr std::string_view kCaptionConnecting = "Connecting";
constexpr std::string_view kCaptionUpgrading = "Upgrading";
constexpr std::string_view kCaptionUpgrade = "Upgrade";

} // namespace

CUpgradeStatusTexts::CUpgradeStatusTexts(IStatusTextView& view) : m_pView(&view) {}

// Both pointers lead to the same object; m_pWindow stays null for a plain view, and that null is
// what the handlers test.
CUpgradeStatusTexts::CUpgradeStatusTexts(IUpgradeWindow& window)
    : m_pView(&window), m_pWindow(&window) {}

std::string_view CUpgradeStatusTexts::CaptionDuring(UpgradeStage stage) {
    return stage == UpgradeStage::Connect || stage == UpgradeStage::Header ? kCaptionConnecting
                                                                           : kCaptionUpgrading;
}

std::string_view CUpgradeStatusTexts::IdleCaption() {
    return kCaptionUpgrade;
}

// Keeps phrase as a view, not a copy, so its characters must outlive the call: callers pass parts
// of the constants or of m_refusalText.
void CUpgradeStatusTexts::Show(std::string_view text, std::string_view phrase, bool bReplace) {
    m_lastPhrase = phrase;
    if (bReplace)
        m_pView->SetStatusText(text);
    else
        m_pView->AppendStatusText(text);
}

void CUpgradeStatusTexts::OnStageEntered(UpgradeStage stage) {
    switch (stage) {
    case UpgradeStage::Connect:
        Show(kConnecting.text, kConnecting.phrase, false);
        if (m_pWindow != nullptr) {
            m_pWindow->SetActionCaption(CaptionDuring(stage));
            m_pWindow->EnableControls(false);
        }
        break;
    case UpgradeStage::Header:
        // The leading space and missing line end matter: appended to "Connecting....", this gives
        // "Connecting.... Connected." and leaves the next line open for " Complete.".
        Show(kConnected.text, kConnected.phrase, false);
        if (m_pWindow != nullptr)
            m_pWindow->SetProgressPos(0);
        break;
    case UpgradeStage::Data:
        Show(kHeaderComplete.text, kHeaderComplete.phrase, false);
        if (m_pWindow != nullptr)
            m_pWindow->SetActionCaption(CaptionDuring(stage));
        break;
    case UpgradeStage::Eot:
    case UpgradeStage::End:
        break;
    }
}

void CUpgradeStatusTexts::OnHandshakeAttempt(int, bool) {
    if (m_pWindow != nullptr)
        m_pWindow->PumpOneMessage();
}

void CUpgradeStatusTexts::OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) {
    if (m_pWindow == nullptr)
        return;
    if (nBlock == 0) {
        m_pWindow->PumpOneMessage();
        return;
    }
    // The position is the block's end, told before the block goes. A payload of 1500 bytes gives
    // 1024, then 2048, past the range; success later sets it to 1500.
    m_pWindow->SetProgressPos(nPayloadEnd);
    m_pWindow->InvalidateProgress();
}

// Not after the last block: from there to the end block nothing is pumped.
void CUpgradeStatusTexts::OnBlockAcked(std::int32_t, std::uint64_t, bool bLast) {
    if (m_pWindow != nullptr && !bLast)
        m_pWindow->PumpOneMessage();
}

void CUpgradeStatusTexts::OnOutcome(const UpgradeResult& result) {
    switch (result.outcome) {
    case UpgradeOutcome::Succeeded:
        if (m_pWindow != nullptr)
            m_pWindow->SetProgressPos(result.nPayloadSize);
        Show(kUpgradeSuccessful.text, kUpgradeSuccessful.phrase, false);
        break;
    case UpgradeOutcome::PortNotOpened:
        // Nothing else was shown of this run, so the text takes the whole box.
        Show(kCannotOpenPort.text, kCannotOpenPort.phrase, true);
        break;
    case UpgradeOutcome::ConnectFailed:
        Show(kConnectFailed.text, kConnectFailed.phrase, false);
        break;
    case UpgradeOutcome::Failed:
        // The general line goes first. If a reason follows, its words replace "Error occurs!" as
        // the last phrase; with Kind::None that phrase stays.
        Show(kErrorOccurs.text, kErrorOccurs.phrase, false);
        ShowRefusal(result.refusal);
        break;
    case UpgradeOutcome::NotRun:
        break;
    }
}

// Behind "Error occurs!", the line that says why the run gave up on a block, if it is known.
void CUpgradeStatusTexts::ShowRefusal(const UpgradeRefusal& refusal) {
    switch (refusal.kind) {
    case UpgradeRefusal::Kind::Refused:
        // Built in a member because m_lastPhrase goes on pointing into it after the call. The
        // assignment may invalidate a phrase left by an earlier refusal, so Show must follow at
        // once to replace it.
        m_refusalText = (ResentBlockName(refusal.block, refusal.nBlockCount) + " was refused " +
                         std::to_string(refusal.nSendings) + " times.\r\n");
        Show(m_refusalText, LastWords(m_refusalText), false);
        break;
    case UpgradeRefusal::Kind::Cancelled:
        Show(kDeviceCancelled.text, kDeviceCancelled.phrase, false);
        break;
    case UpgradeRefusal::Kind::StoppedReading:
        Show(kDeviceStoppedReading.text, kDeviceStoppedReading.phrase, false);
        break;
    case UpgradeRefusal::Kind::None:
        break;
    }
}

void CUpgradeStatusTexts::OnRunEnded() {
    if (m_pWindow == nullptr)
        return;
    // Also reached by runs that ended before the Connect stage, when the controls were never
    // disabled and the caption never changed.
    m_pWindow->EnableControls(true);
    m_pWindow->SetActionCaption(kCaptionUpgrade);
}
