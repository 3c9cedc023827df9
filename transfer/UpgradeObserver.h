#pragma once

#include <cstdint>
#include <string_view>

// How an upgrade changes what the operator sees. The dialog implements it on its controls and
// the command-line tool on the terminal; the transfer talks to the outside through nothing else.
// Texts are UTF-16 and live only for the call.
class IUpgradeObserver {
public:
    virtual ~IUpgradeObserver() = default;

    // Replaces the whole status text. Used only when the port cannot be opened.
    virtual void SetStatusText(std::u16string_view text) = 0;
    // Adds text behind what the status shows, with nothing in between ("\r\n" ends a line).
    virtual void AppendStatusText(std::u16string_view text) = 0;
    // The caption of the Upgrade button: "Connecting", "Upgrading", then "Upgrade".
    virtual void SetActionCaption(std::u16string_view text) = 0;
    // Enables or disables, together, the Upgrade button, the Browse button and the port list.
    virtual void EnableControls(bool enable) = 0;
    // Moves the progress bar; its range is 0 to the payload size, and a larger position shows a
    // full bar.
    virtual void SetProgressPos(std::int32_t pos) = 0;
    // Marks the whole progress bar for repainting; called right after each position of the data
    // loop.
    virtual void InvalidateProgress() = 0;
    // Lets at most the pending window work run, without waiting. The transfer calls it after each
    // handshake attempt, before the header block and after each full data block, and never looks
    // at what it processed.
    virtual void PumpOneMessage() = 0;
};
