#pragma once

#include "transfer/UpgradeEvents.h"

#include <cstdint>
#include <string>
#include <string_view>

// Whoever shows an upgrade's status texts: the window's status box, the terminal, a port of the
// station (through CStatusLines, whole lines). Texts are UTF-8, "\r\n" ends a line, and they
// live only for the call; a window that shows UTF-16 converts them itself.
class IStatusTextView {
public:
    virtual ~IStatusTextView() = default;

    // Replaces the whole status text. Used only when the port cannot be opened.
    virtual void SetStatusText(std::string_view text) = 0;
    // Adds text behind what the status shows, with nothing in between.
    virtual void AppendStatusText(std::string_view text) = 0;
};

// What the window alone shows of an upgrade besides the texts. CUpgradeStatusTexts calls these
// at the points the window has always been told them, in order with the texts.
class IUpgradeWindow : public IStatusTextView {
public:
    // The caption of the Upgrade button: "Connecting", "Upgrading", then "Upgrade".
    virtual void SetActionCaption(std::string_view text) = 0;
    // Enables or disables, together, the Upgrade button, the Browse button and the port list:
    // false once the port is open, true when the run has ended.
    virtual void EnableControls(bool enable) = 0;
    // Moves the progress bar, whose range is 0 to the payload size; a larger position shows a
    // full bar. 0 before the header block, the end of each data block before it goes, the
    // payload size on success.
    virtual void SetProgressPos(std::int32_t pos) = 0;
    // Marks the whole progress bar for repainting; right after each position of the data loop.
    virtual void InvalidateProgress() = 0;
    // Lets the pending window work run, without waiting: after each handshake attempt, before the
    // header block and after each full data block. What it processed never changes the run.
    virtual void PumpOneMessage() = 0;
};

// The one place where an upgrade's events become the status texts the operator reads:
// "Connecting....", " Connected.\r\nInitializing....", " Complete.\r\nUpgrading....\r\n" and one
// of "Upgrade successful!\r\n", "Error occurs!\r\n", "Connect failed.\r\n",
// "Cannot open COM Port!\r\n", and under the tolerant profile the reason it gave up ("Block 37
// was refused 11 times.", "The device cancelled the transfer."). Given a window, it also drives the
// window's caption, controls, progress bar and pump.
class CUpgradeStatusTexts : public IUpgradeEvents {
public:
    explicit CUpgradeStatusTexts(IStatusTextView& view);
    explicit CUpgradeStatusTexts(IUpgradeWindow& window);

    void OnStageEntered(UpgradeStage stage) override;
    void OnHandshakeAttempt(int nAttempt, bool bAnswered) override;
    void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) override;
    void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) override;
    void OnOutcome(const UpgradeResult& result) override;
    void OnRunEnded() override;

    // The last words shown so far, without the line ends and the space that joins them to the
    // text before: "Initializing....", "Error occurs!". Empty before the first text.
    std::string_view LastPhrase() const { return m_lastPhrase; }

    // The Upgrade button's caption while a run is in stage, and once no run is going.
    static std::string_view CaptionDuring(UpgradeStage stage);
    static std::string_view IdleCaption();

private:
    void Show(std::string_view text, std::string_view phrase, bool bReplace);
    void ShowRefusal(const UpgradeRefusal& refusal);

    IStatusTextView* m_pView;
    IUpgradeWindow* m_pWindow = nullptr;
    std::string_view m_lastPhrase;
    std::string m_refusalText; // "Block 37 was refused 11 times.\r\n", while it is the last
};
