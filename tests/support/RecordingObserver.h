#pragma once

#include "transfer/UpgradeStatusTexts.h"

#include <string>
#include <vector>

// Stands where the window stands: the transfer's events go through the real CUpgradeStatusTexts
// to this window, which writes down every call in order, as short readable lines:
// "set:<text>", "append:<text>", "caption:<text>", "enable:1", "pos:1024", "invalidate", "pump".
// The typed events themselves are written down too, in told:
// "stage:Header", "attempt:1:1", "sending:1:1024", "acked:1:1024:0",
// "outcome:Succeeded:End:1500", "ended".
class RecordingObserver : public IUpgradeWindow, private IUpgradeEvents {
public:
    std::vector<std::string> events;
    std::vector<std::string> told;
    std::vector<BlockResend> resends; // every block the tolerant replies sent again

    // What the transfer is given.
    IUpgradeEvents& Events() { return *this; }

    void SetStatusText(std::string_view text) override {
        events.push_back("set:" + std::string(text));
    }
    void AppendStatusText(std::string_view text) override {
        events.push_back("append:" + std::string(text));
    }
    void SetActionCaption(std::string_view text) override {
        events.push_back("caption:" + std::string(text));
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

    // The last words the status texts showed, as a station's port summarises a unit.
    std::string LastPhrase() const { return std::string(m_texts.LastPhrase()); }

private:
    void OnStageEntered(UpgradeStage stage) override {
        told.push_back("stage:" + Name(stage));
        m_texts.OnStageEntered(stage);
    }
    void OnHandshakeAttempt(int nAttempt, bool bAnswered) override {
        told.push_back("attempt:" + std::to_string(nAttempt) + ":" + (bAnswered ? "1" : "0"));
        m_texts.OnHandshakeAttempt(nAttempt, bAnswered);
    }
    void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) override {
        told.push_back("sending:" + std::to_string(nBlock) + ":" + std::to_string(nPayloadEnd));
        m_texts.OnBlockSending(nBlock, nPayloadEnd);
    }
    void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) override {
        told.push_back("acked:" + std::to_string(nBlock) + ":" + std::to_string(nBytesAcked) + ":" +
                       (bLast ? "1" : "0"));
        m_texts.OnBlockAcked(nBlock, nBytesAcked, bLast);
    }
    void OnOutcome(const UpgradeResult& result) override {
        told.push_back("outcome:" + Name(result.outcome) + ":" + Name(result.stage) + ":" +
                       std::to_string(result.nBytesAcked));
        m_texts.OnOutcome(result);
    }
    void OnBlockResent(const BlockResend& resend) override { resends.push_back(resend); }
    void OnRunEnded() override {
        told.push_back("ended");
        m_texts.OnRunEnded();
    }

    static std::string Name(UpgradeStage stage) {
        static const char* const kNames[] = {"Connect", "Header", "Data", "Eot", "End"};
        return kNames[static_cast<int>(stage)];
    }
    static std::string Name(UpgradeOutcome outcome) {
        static const char* const kNames[] = {"NotRun", "Succeeded", "PortNotOpened",
                                             "ConnectFailed", "Failed"};
        return kNames[static_cast<int>(outcome)];
    }

    CUpgradeStatusTexts m_texts{static_cast<IUpgradeWindow&>(*this)};
};
