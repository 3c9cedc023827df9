#pragma once

#include "unit/UnitEvents.h"

#include "transfer/BlockResend.h"
#include "transfer/UpgradeStatusTexts.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// The terminal as the upgrade's window: the status texts go to standard output in order, with
// "\r\n" written as a newline; a progress bar of the acknowledged bytes goes to standard error
// when it is a terminal, and with verbose, the time of each stage and each block sent again
// (written once the status line of the moment is whole). A profile's steps get a status line
// each, in the same stream.
class CCliObserver : public IUnitEvents, private IStatusTextView {
public:
    // payloadSize is the progress range, as the dialog's bar gets it from Browse.
    CCliObserver(std::int32_t payloadSize, bool showProgress, bool verbose);

    // IUpgradeEvents
    void OnStageEntered(UpgradeStage stage) override;
    void OnHandshakeAttempt(int nAttempt, bool bAnswered) override;
    void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) override;
    void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) override;
    void OnOutcome(const UpgradeResult& result) override;
    void OnRunEnded() override;

    void OnBlockResent(const BlockResend& resend) override;

    // IConversationObserver: `Waiting for "=> "... Done.`, "Verifying.... Verified."
    void OnStepStarted(StepPhase phase, int number, const ProfileStep& step) override;
    // A failed step's line ends, and why it failed follows on a line of its own.
    void OnStepEnded(StepPhase phase, int number, const ProfileStep& step,
                     const StepEnding& ending) override;

    // Ends the progress line so that later output starts on a fresh line.
    void Finish();

private:
    using Clock = std::chrono::steady_clock;

    // IStatusTextView
    void SetStatusText(std::string_view text) override;
    void AppendStatusText(std::string_view text) override;

    void WriteStatus(std::string_view text);
    void DrawProgress(bool force);
    void EndProgressLine();
    void NotePhase(std::string_view caption);
    void WriteNotes();

    CUpgradeStatusTexts m_texts{static_cast<IStatusTextView&>(*this)};
    std::int32_t m_nPayloadSize;
    std::uint64_t m_nBytesAcked = 0;  // as the last acknowledged block told it
    std::uint64_t m_nProgressPos = 0; // the bytes the bar shows
    bool m_bShowProgress;
    bool m_bVerbose;
    bool m_bProgressDrawn = false;
    bool m_bDataPhase = false;
    // The status line on standard output has begun and not ended. Notes for standard error wait
    // in m_notes until it ends, so that on a terminal, where both meet, no line is split.
    bool m_bStatusLineOpen = false;
    std::string m_notes;
    Clock::time_point m_startTime;
    Clock::time_point m_phaseStart;
    Clock::time_point m_lastDraw;
};
