#pragma once

#include "transfer/UpgradeObserver.h"

#include <string>
#include <vector>

// Writes down every call the transfer makes, in order, as short readable lines:
// "set:<text>", "append:<text>", "caption:<text>", "enable:1", "pos:1024", "invalidate", "pump".
class RecordingObserver : public IUpgradeObserver {
public:
    std::vector<std::string> events;

    void SetStatusText(std::u16string_view text) override {
        events.push_back("set:" + Ascii(text));
    }
    void AppendStatusText(std::u16string_view text) override {
        events.push_back("append:" + Ascii(text));
    }
    void SetActionCaption(std::u16string_view text) override {
        events.push_back("caption:" + Ascii(text));
    }
    void EnableControls(bool enable) override {
        events.push_back(enable ? "enable:1" : "enable:0");
    }
    void SetProgressPos(std::int32_t pos) override {
        events.push_back("pos:" + std::to_string(pos));
    }
    void InvalidateProgress() override { events.push_back("invalidate"); }
    void PumpOneMessage() override { events.push_back("pump"); }

    // The status box's text as the dialog would show it.
    std::string StatusText() const {
        std::string text;
        for (const auto& e : events) {
            if (e.starts_with("set:"))
                text = e.substr(4);
            else if (e.starts_with("append:"))
                text += e.substr(7);
        }
        return text;
    }

private:
    static std::string Ascii(std::u16string_view text) { return {text.begin(), text.end()}; }
};
