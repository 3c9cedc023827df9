/*
 * Runs CConversation against a scripted serial line and a scripted clock, so that waits of seconds
 * or hours take no real time and elapsed time can be checked exactly. Small builders make the
 * steps, a Fixture ties clock, line and conversation together, and a test scripts what the device
 * says and when before it calls Run. The checks then cover the outcome, the step named, the exact
 * message, the bytes written and the text left over. Receive and TakeUnmatched are the two ends
 * where text passes between the conversation and the transfer around it.
 */
#include "ScriptedConversationLine.h"
#include "profile/Conversation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

ProfileStep Send(std::string text) {
    ProfileStep step;
    step.action = StepAction::Send;
    step.text = std::move(text);
    return step;
}

// The defaults make a plain wait: ten seconds, no fail texts, and no bearing on the verified
// result, which only a step with verify set provides.
ProfileStep Expect(std::string text, double timeoutSeconds = 10,
                   std::vector<std::string> failTexts = {}, bool verify = false) {
    ProfileStep step;
    step.action = StepAction::Expect;
    step.text = std::move(text);
    step.timeoutSeconds = timeoutSeconds;
    step.failTexts = std::move(failTexts);
    step.verify = verify;
    return step;
}

// A Send that has an interval and an until text, so it both writes and waits; time-out and fail
// texts therefore apply to it as they do to an Expect.
ProfileStep Repeat(std::string text, double everySeconds, std::string until,
                   double timeoutSeconds = 10, std::vector<std::string> failTexts = {}) {
    ProfileStep step = Send(std::move(text));
    step.everySeconds = everySeconds;
    step.untilText = std::move(until);
    step.timeoutSeconds = timeoutSeconds;
    step.failTexts = std::move(failTexts);
    return step;
}

// The pattern travels in the step's text field, and each name goes with the capture group at the
// same position.
ProfileStep Match(std::string pattern, std::vector<std::string> names, double timeoutSeconds = 10,
                  std::vector<std::string> failTexts = {}) {
    ProfileStep step;
    step.action = StepAction::Match;
    step.text = std::move(pattern);
    step.captureNames = std::move(names);
    step.timeoutSeconds = timeoutSeconds;
    step.failTexts = std::move(failTexts);
    return step;
}

// A rate of 0 with a text leaves the speed to be worked out from the text, variables included,
// when the step runs.
ProfileStep Baud(std::uint32_t rate, std::string text = {}) {
    ProfileStep step;
    step.action = StepAction::Baud;
    step.baudRate = rate;
    step.text = std::move(text);
    return step;
}

ProfileStep Pause(double seconds) {
    ProfileStep step;
    step.action = StepAction::Pause;
    step.pauseSeconds = seconds;
    return step;
}

// Leaving a value as nullopt means that modem line is not touched by the step.
ProfileStep Lines(std::optional<bool> dtr, std::optional<bool> rts) {
    ProfileStep step;
    step.action = StepAction::Lines;
    step.dtr = dtr;
    step.rts = rts;
    return step;
}

// The steps of the uboot profile with load address 0x41000000 and a payload whose CRC-32 is
// cbf43926, as a run expands them.
std::vector<ProfileStep> UbootBefore() {
    return {Expect("Hit any key to stop autoboot", 30), Send(" "), Expect("=> "),
            Send("loady 0x41000000\r")};
}
std::vector<ProfileStep> UbootAfter() {
    // Fail text `==> ` is the start of the expected text. A reply with the right checksum still
    // passes, because a line that holds the expected text does not count as a fail line; a reply
    // with a different checksum fails without waiting out the ten seconds.
    return {Expect("=> "), Send("crc32 0x41000000 0x5dc\r"),
            Expect("==> cbf43926", 10, {"==> "}, true)};
}

// What the device said that nobody has read yet.
std::string UnreadOnLine(CScriptedConversationLine& line) {
    std::string rest;
    std::uint8_t buffer[256];
    std::size_t count = 0;
    // Stops at the first result other than Data. The hour-long wait is scripted time, long enough
    // to reach text scheduled later in these tests.
    while (line.Read(buffer, sizeof buffer, 1h, count) == IConversationLine::ReadResult::Data) {
        rest.append(reinterpret_cast<const char*>(buffer), count);
    }
    return rest;
}

// Members are constructed in the order declared, and the later ones are built from the earlier, so
// the clock has to come first and the conversation last.
struct Fixture {
    CScriptedClock clock;
    CScriptedConversationLine line{clock};
    CConversation conversation{line, clock};
};

TEST(Conversation, UbootBeforeStepsStopTheCountdownAndLeaveTheRestToTheHandshake) {
    Fixture f;
    f.line.Say(0ms, "U-Boot 2023.01 (Jan 01 2023)\r\n\r\nDRAM:  128 MiB\r\n");
    // The awaited text is split between this chunk and the next, so the first step can match only
    // at 1000 ms.
    f.line.Say(900ms, "Hit any key to stop autob");
    f.line.Say(1000ms, "oot:  2 ");
    f.line.Say(1200ms, "\b\b\b 0 \r\n=> ");
    f.line.Say(1500ms, "loady 0x41000000\r\n## Ready for binary (ymodem) download to 0x41000000 "
                       "at 115200 bps...\r\nC");
    const ConversationResult result = f.conversation.Run(StepPhase::Before, UbootBefore());
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_TRUE(result.step.empty());
    EXPECT_FALSE(result.verified.has_value());
    EXPECT_EQ(f.line.Written(), " loady 0x41000000\r");
    // The steps took only what they needed; the device's echo, its ready line and its 'C' are
    // still to come for whoever reads next.
    EXPECT_EQ(f.conversation.TakeUnmatched(), "");
    // The 18 characters are the echoed command: 16 for `loady 0x41000000` and two for the line
    // end.
    EXPECT_EQ(UnreadOnLine(f.line).substr(0, 18), "loady 0x41000000\r\n");
}

TEST(Conversation, BytesReadPastTheLastMatchAreHandedOn) {
    Fixture f;
    f.line.Say(0ms, "banner\r\n=> loady echo\r\nC");
    const ConversationResult result = f.conversation.Run(StepPhase::Before, {Expect("=> ")});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed);
    EXPECT_EQ(f.conversation.TakeUnmatched(), "loady echo\r\nC");
    // Taking the text also empties the buffer, so nothing is handed on twice.
    EXPECT_EQ(f.conversation.TakeUnmatched(), "");
}

TEST(Conversation, AfterStepsStartFromWhatTheTransferReadAndVerify) {
    Fixture f;
    // The prompt ending this text satisfies the first step without reading the line, which stands
    // for a transfer that has already consumed the prompt.
    f.conversation.Receive("\r\n## Total Size      = 0x000005dc = 1500 Bytes\r\n=> ");
    f.line.Say(100ms, "crc32 0x41000000 0x5dc\r\nCRC32 for 41000000 ... 410005db ==> cbf43926\r\n"
                      "=> ");
    const ConversationResult result = f.conversation.Run(StepPhase::After, UbootAfter());
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(result.verified, true);
    EXPECT_EQ(f.line.Written(), "crc32 0x41000000 0x5dc\r");
    // Matching stops right after the checksum, so the line end and the next prompt are left over.
    EXPECT_EQ(f.conversation.TakeUnmatched(), "\r\n=> ");
}

TEST(Conversation, AFailLineEndsTheStepAtOnceAndQuotesIt) {
    Fixture f;
    f.conversation.Receive("=> ");
    // The line contains the fail text but not cbf43926, and it is complete, which together make it
    // a fail line.
    f.line.Say(100ms, "crc32 0x41000000 0x5dc\r\ncrc32 for 41000000 ... 410005db ==> 00000000\r\n");
    f.line.Say(200ms, "=> ");
    const ConversationResult result = f.conversation.Run(StepPhase::After, UbootAfter());
    EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
    EXPECT_EQ(result.step, "after 3");
    // Step numbers count from 1 within their phase, as in the message.
    EXPECT_EQ(result.stepNumber, 3);
    EXPECT_EQ(result.message,
              "Step after 3 failed: the device said \"crc32 for 41000000 ... 410005db ==> "
              "00000000\"");
    // False says a verifying step was reached and did not pass. A run without such a step, like
    // the before steps above, leaves the value empty.
    EXPECT_EQ(result.verified, false);
    // At once: not after the time-out, and not after the prompt that came later.
    EXPECT_LT(f.clock.Elapsed(), 1s);
}

TEST(Conversation, FailTextsCountOnlyInWholeLinesWithoutTheExpectedText) {
    struct Case {
        const char* fault;
        std::vector<std::string> says;
        bool bPasses;
    };
    const Case cases[] = {
        {"a fail line before the text", {"ERROR: bad\r\nOK\r\n"}, false},
        {"the fail line split over reads", {"ERR", "OR: bad", "\n", "OK\n"}, false},
        {"the text in the fail line", {"ERROR then OK\r\n"}, true},
        {"the text before the fail line", {"OK\r\nERROR\r\n"}, true},
        {"a fail text without its line end yet, then the text", {"ERROR ", "OK"}, true},
        {"no fail text at all", {"fine\r\nOK"}, true},
    };
    // skip
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture f;
        for (std::size_t i = 0; i < c.says.size(); ++i) {
            // Chunks are 100 ms apart so that they arrive as separate reads. In the split case the
            // fail line is therefore put together from three reads, and it is judged only once its
            // lone newline has come.
            f.line.Say(std::chrono::milliseconds(100 * i), c.says[i]);
        }
        const ConversationResult result =
            f.conversation.Run(StepPhase::Before, {Expect("OK", 5, {"ERROR"})});
        EXPECT_EQ(result.outcome == ConversationOutcome::Passed, c.bPasses) << result.message;
    }
}

TEST(Conversation, ATextSplitAnywhereOverReadsStillMatches) {
    const std::string said = "noise\r\nHit any key to stop autoboot:  1 ";
    const std::string expected = "Hit any key to stop autoboot";
    const std::size_t begin = said.find(expected);
    for (std::size_t cut = begin; cut <= begin + expected.size(); ++cut) {
        // The first cut runs from the start of the text to its end, offsets 7 to 35, and the
        // second starts at the first, so the middle piece may be empty, a few characters or the
        // whole text.
        for (std::size_t secondCut = cut; secondCut <= begin + expected.size(); secondCut += 5) {
            SCOPED_TRACE("cut at " + std::to_string(cut) + " and " + std::to_string(secondCut));
            Fixture f;
            f.line.Say(0ms, said.substr(0, cut));
            f.line.Say(10ms, said.substr(cut, secondCut - cut));
            f.line.Say(20ms, said.substr(secondCut));
            const ConversationResult result =
                f.conversation.Run(StepPhase::Before, {Expect(expected)});
            EXPECT_EQ(result.outcome, ConversationOutcome::Passed);
            // Depending on the cuts, the remainder was either read along with the match or is
            // still on the line. Joining both makes the check independent of that.
            EXPECT_EQ(f.conversation.TakeUnmatched() + UnreadOnLine(f.line), ":  1 ");
        }
    }
}

TEST(Conversation, EachExpectSearchesOnlyPastThePreviousMatch) {
    {
        Fixture f;
        // A single prompt serves the first step only; the second finds nothing past it and waits
        // out its 2 s. The message quotes the prompt without its trailing space.
        f.line.Say(0ms, "=> ");
        const ConversationResult result =
            f.conversation.Run(StepPhase::Before, {Expect("=> "), Expect("=> ", 2)});
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.message,
                  "Step before 2 failed: waited 2 s for \"=> \"; the device last said \"=>\"");
    }
    {
        Fixture f;
        f.line.Say(0ms, "=> a=> ");
        const ConversationResult result =
            f.conversation.Run(StepPhase::Before, {Expect("=> "), Expect("=> ", 2)});
        EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
        // Both prompts came in one read, so the second step matches in the buffered text without
        // any waiting.
        EXPECT_EQ(f.clock.Elapsed(), 0ms);
    }
}

TEST(Conversation, ATimeOutQuotesTheDevicesLastLineWithoutWaitingForReal) {
    struct Case {
        std::vector<std::string> says;
        double timeoutSeconds;
        const char* message;
    };
    // The expected messages fix what counts as the last line: blank lines are skipped, trailing
    // white space is dropped, and a control byte is shown as an escape, so ESC appears as \x1b.
    const Case cases[] = {
        {{"Hit any key to stop autoboot:  0 \r\n", "Booting kernel...\r\n\r\n"},
         10,
         "Step before 3 failed: waited 10 s for \"=> \"; the device last said "
         "\"Booting kernel...\""},
        // The last whole line: the line in progress (a prompt) says less than the one before it.
        {{"Starting kernel ...", "\r\n", "Uncompressing"},
         2.5,
         "Step before 3 failed: waited 2.5 s for \"=> \"; the device last said "
         "\"Starting kernel ...\""},
        // The line in progress only when no whole line came.
        {{"\r\n\r\n", "=>"},
         3,
         "Step before 3 failed: waited 3 s for \"=> \"; the device last said \"=>\""},
        {{}, 30, "Step before 3 failed: waited 30 s for \"=> \"; the device said nothing"},
        {{"\x1b[0m\t\r\n"},
         1,
         "Step before 3 failed: waited 1 s for \"=> \"; the device last "
         "said \"\\x1b[0m\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Fixture f;
        // The last chunk comes at 200 ms at the latest, well inside the shortest time-out of 1 s,
        // so the device has said everything before the step gives up.
        for (std::size_t i = 0; i < c.says.size(); ++i) {
            f.line.Say(std::chrono::milliseconds(100 * i), c.says[i]);
        }
        // The two steps in front pass at once and take no scripted time, so the failing step is
        // number 3 and the elapsed time checked below is its time-out alone.
        const ConversationResult result = f.conversation.Run(
            StepPhase::Before, {Pause(0), Send(" "), Expect("=> ", c.timeoutSeconds)});
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.step, "before 3");
        EXPECT_EQ(result.message, c.message);
        // The scripted clock ran the whole wait: it is neither cut short nor stretched.
        EXPECT_EQ(f.clock.Elapsed(),
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(c.timeoutSeconds)));
    }
}

// An after expect that runs out of time quotes the CRC line the board printed, not the prompt
// that followed it.
TEST(Conversation, ATimedOutProofQuotesTheLineBeforeThePrompt) {
    Fixture f;
    f.conversation.Receive("=> ");
    // The reply shares only `==> ca` with the expected text, and no fail text is set, so the step
    // has to run its full 3 s. The prompt after it lacks a line end, which leaves the checksum
    // line as the last whole one.
    f.line.Say(100ms, "crc32 0x41000000 0x10000\r\ncrc32 for 41000000 ... 4100ffff ==> ca448417\r\n"
                      "=>");
    const ConversationResult result =
        f.conversation.Run(StepPhase::After, {Expect("=> "), Send("crc32 0x41000000 0x10000\r"),
                                              Expect("==> cafe", 3)});
    EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
    EXPECT_EQ(result.message,
              "Step after 3 failed: waited 3 s for \"==> cafe\"; the device last said "
              "\"crc32 for 41000000 ... 4100ffff ==> ca448417\"");
}

// A board that wants a key before it prints anything: the key goes every `every` seconds from the
// start until the prompt, then no more.
TEST(Conversation, ARepeatedSendGoesUntilItsTextComes) {
    Fixture f;
    // Falls between two keys: the fourth would be due at 1500 ms, but the prompt at 1250 ms ends
    // the step, and the next command goes out at that same moment.
    f.line.Say(1250ms, "U-Boot 2023.01\r\n\r\n=> ");
    const ConversationResult result =
        f.conversation.Run(StepPhase::Before, {Repeat(" ", 0.5, "=> "), Send("loady\r")});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(f.line.Written(), "   loady\r") << "keys at 0, 0.5 and 1 s, none after the prompt";
    EXPECT_EQ(f.line.WriteTimes(),
              (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms, 1250ms}));
}

TEST(Conversation, ARepeatedSendFailsAsAnExpectWould) {
    struct Case {
        const char* fault;
        std::vector<std::pair<std::chrono::milliseconds, std::string>> says;
        ProfileStep step;
        const char* message;
        std::size_t keys; // sent before the step ended
    };
    // With a key every 0.25 s, a 1 s time-out allows keys at 0, 0.25, 0.5 and 0.75 s, and none at
    // the deadline itself. The fail line at 0.6 s comes after the keys at 0, 0.25 and 0.5 s.
    const Case cases[] = {
        {"no prompt within the time-out",
         {{0ms, "Booting kernel...\r\n"}, {100ms, "Uncompress"}},
         Repeat(" ", 0.25, "=> ", 1),
         "Step before 1 failed: waited 1 s for \"=> \", sending \" \" every 0.25 s; the device "
         "last said \"Booting kernel...\"",
         4},
        {"a fail line",
         {{600ms, "Starting kernel ...\r\n"}},
         Repeat(" ", 0.25, "=> ", 10, {"Starting kernel"}),
         "Step before 1 failed: the device said \"Starting kernel ...\"",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture f;
        for (const auto& [at, text] : c.says)
            f.line.Say(at, text);
        const ConversationResult result = f.conversation.Run(StepPhase::Before, {c.step});
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(f.line.Written(), std::string(c.keys, ' '));
    }
    // A device that takes no key fails the step as a send would.
    Fixture f;
    // The very first key is refused, so the message speaks of the key that was not taken and not
    // of the text awaited.
    f.line.StopReading();
    const ConversationResult result =
        f.conversation.Run(StepPhase::Before, {Repeat(" ", 0.1, "=> ")});
    EXPECT_EQ(result.message,
              "Step before 1 failed: the device stopped reading; it did not take \" \"");
}

// A capture from a whole line or from the line in progress becomes a variable for later steps.
TEST(Conversation, AMatchCapturesIntoVariablesForTheStepsAfterIt) {
    Fixture f;
    CVariables variables;
    // Refers to a variable that does not exist until the first step captures it. The Send
    // therefore has to expand its text when it runs: `${id}` becomes `board-${serial}` and then
    // `board-A1B2C3`.
    variables.Set("id", "board-${serial}");
    f.conversation.SetVariables(&variables);
    // Leaves `serial#=` as an unfinished line. The pattern needs at least one word character after
    // the equals sign, so it cannot match until the value arrives at 100 ms.
    f.line.Say(0ms, "printenv serial#\r\nserial#=");
    f.line.Say(100ms, "A1B2C3\r\n=> ");
    f.line.Say(200ms, "login: ");
    const ConversationResult result = f.conversation.Run(
        StepPhase::Before, {Match(R"(^serial#=(\w+)$)", {"serial"}), Send("echo ${id}\r"),
                            Match(R"((\w+): $)", {"prompt"}), Send("${prompt}\r")});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(f.line.Written(), "echo board-A1B2C3\rlogin\r")
        << "a whole line, not \"serial#=\" in progress; then the prompt in progress";
    EXPECT_EQ(f.conversation.Captured(), (std::vector<std::pair<std::string, std::string>>{
                                             {"serial", "A1B2C3"}, {"prompt", "login"}}));
    // A capture made again keeps its place with its new value.
    f.line.Say(300ms, "serial#=Z9\r\n");
    // Captures outlive a single Run: this second run replaces the value of serial from the first
    // instead of starting a new list.
    f.conversation.Run(StepPhase::After, {Match(R"(^serial#=(\w+)$)", {"serial"})});
    EXPECT_EQ(f.conversation.Captured().front(),
              (std::pair<std::string, std::string>{"serial", "Z9"}));
}

// A value split over reads is captured whole: a find that reaches the end of the line still
// arriving waits for its line to end, or for the device to fall quiet.
TEST(Conversation, AMatchWaitsForTheRestOfTheLineInProgress) {
    Fixture f;
    // The pattern already matches `VB24-00` here, but the match touches the end of an unfinished
    // line, so taking it now would lose the `01` in the next chunk. Once the line is complete, the
    // capture ends at the space before `rev B`.
    f.line.Say(0ms, "serial#=VB24-00");
    f.line.Say(50ms, "01 rev B\r\nethaddr=52:54");
    // No line end ever follows, so only silence from the device can settle this capture.
    f.line.Say(150ms, ":00:12:34:56");
    const ConversationResult result =
        f.conversation.Run(StepPhase::Before, {Match(R"(^serial#=([\w-]+))", {"serial"}),
                                               Match(R"(^ethaddr=([0-9a-f:]+))", {"mac"})});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(f.conversation.Captured(),
              (std::vector<std::pair<std::string, std::string>>{{"serial", "VB24-0001"},
                                                                {"mac", "52:54:00:12:34:56"}}))
        << "the serial's line ended; the address's line fell quiet";
}

// A line longer than the most searched of it gives its first part; the capture that runs to that
// end is named as cut until it is taken again whole.
TEST(Conversation, ACaptureCutAtTheSearchedEndIsNamedAsCut) {
    Fixture f;
    const std::string prefix = "banner=";
    f.line.Say(0ms, "serial#=VB1 " + prefix + std::string(5000, 'x') + "\r\n");
    f.line.Say(100ms, prefix + "short\r\n");
    // Both groups sit on one long line, but only the second reaches the limit: serial ends at the
    // space after VB1 and is whole, so it must not be named as cut.
    const ProfileStep step = Match(R"(^serial#=(\w+) banner=(x+))", {"serial", "banner"});
    ConversationResult result = f.conversation.Run(StepPhase::Before, {step});
    ASSERT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    ASSERT_EQ(f.conversation.Captured().size(), 2u);
    EXPECT_EQ(f.conversation.Captured()[0].second, "VB1");
    // The limit covers the line from its start, so the 12 bytes of `serial#=VB1 ` and the 7 of
    // `banner=` are taken off. With 4 KiB searched, 4077 of the 5000 x's are captured.
    EXPECT_EQ(f.conversation.Captured()[1].second,
              std::string(CLinePattern::kMaxLineBytes - std::string("serial#=VB1 ").size() -
                              prefix.size(),
                          'x'));
    EXPECT_EQ(f.conversation.CapturedCut(), (std::vector<std::string>{"banner"}));

    // Captures the same name again from the short line, which replaces the value in its old place
    // and clears the mark of being cut.
    result = f.conversation.Run(StepPhase::After, {Match(R"(^banner=(\w+)$)", {"banner"})});
    ASSERT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(f.conversation.Captured()[1].second, "short");
    EXPECT_TRUE(f.conversation.CapturedCut().empty());
}

// An expression with nested repetition against a line that almost matches: the step ends at its
// time-out as any other step whose line never came.
TEST(Conversation, NestedRepetitionOnALineThatAlmostMatchesEndsAtTheTimeOut) {
    Fixture f;
    // The 34 letters can be split into groups in 2^33 ways, and none leads to a match because
    // there is no b. A matcher that tried each split would keep the test from finishing in
    // reasonable time, whatever the scripted clock says.
    f.line.Say(0ms, std::string(34, 'a') + "\r\n");
    // One byte under the searched limit, so the whole line goes through the matcher at nearly the
    // greatest length allowed.
    f.line.Say(500ms, std::string(CLinePattern::kMaxLineBytes - 1, 'a') + "\r\n");
    const ConversationResult result =
        f.conversation.Run(StepPhase::After, {Match("(a+)+b", {}, 3)});
    EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
    // Searching backwards from position 0 makes this a test for a prefix. The rest of the message
    // is left open, since it quotes a very long line.
    EXPECT_EQ(result.message.rfind("Step after 1 failed: waited 3 s for a line matching "
                                   "\"(a+)+b\"",
                                   0),
              0u)
        << result.message;
    EXPECT_GE(f.clock.Elapsed(), 3s);
}

TEST(Conversation, AMatchFailsAsAnExpectWould) {
    struct Case {
        const char* fault;
        std::string says;
        ProfileStep step;
        const char* message;
    };
    // In the first case `serial#=` is followed by nothing, and `\w+` needs at least one character.
    // In the second, the fail line and a matching line arrive together, and the earlier of the two
    // decides.
    const Case cases[] = {
        {"no line matches", "serial#=\r\nethaddr=52:54:00:12:34:56\r\n=> ",
         Match(R"(^serial#=(\w+))", {"serial"}, 2),
         "Step after 1 failed: waited 2 s for a line matching \"^serial#=(\\w+)\"; the device last "
         "said \"ethaddr=52:54:00:12:34:56\""},
        {"a fail line before the match", "## Error: \"serial#\" not defined\r\nserial#=X\r\n",
         Match(R"(^serial#=(\w+))", {"serial"}, 2, {"## Error"}),
         "Step after 1 failed: the device said \"## Error: \"serial#\" not defined\""},
        // A line beyond 4 KiB is searched in its first 4 KiB only.
        {"a match past the line's first 4 KiB",
         std::string(CLinePattern::kMaxLineBytes, 'x') + "serial#=X\r\n",
         Match(R"(serial#=(\w+))", {"serial"}, 1),
         "Step after 1 failed: waited 1 s for a line matching \"serial#=(\\w+)\"; the device last "
         "said \""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Fixture f;
        f.line.Say(0ms, c.says);
        const ConversationResult result = f.conversation.Run(StepPhase::After, {c.step});
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        // Compares only as much as the case spells out, because the last case would otherwise have
        // to quote thousands of x's.
        EXPECT_EQ(result.message.substr(0, std::string(c.message).size()), c.message);
        // A failed step must not leave a capture behind, or later steps could expand a value that
        // was never matched.
        EXPECT_TRUE(f.conversation.Captured().empty());
    }
}

TEST(Conversation, ABaudStepSetsTheLineOrFailsNamingTheRate) {
    Fixture f;
    // The refused rate is used by the third step, so the two before it show that a number and an
    // expanded variable both reach the line, and the Send after it shows that a failure ends the
    // run.
    f.line.RefuseRate(921600);
    CVariables variables;
    variables.Set("rate", "460800");
    f.conversation.SetVariables(&variables);
    const ConversationResult result = f.conversation.Run(
        StepPhase::Before, {Baud(115200), Baud(0, "${rate}"), Baud(921600), Send("x")});
    EXPECT_EQ(f.line.Rates(), (std::vector<std::uint32_t>{115200, 460800}));
    EXPECT_EQ(result.step, "before 3");
    EXPECT_EQ(result.message, "Step before 3 failed: the port cannot be set to 921600 bit/s");
    EXPECT_EQ(f.line.Written(), "") << "nothing goes at a speed the device does not expect";

    // A rate that came from the device is judged as the step runs.
    Fixture g;
    CVariables captured;
    captured.SetFact("rate", "100000");
    g.conversation.SetVariables(&captured);
    const ConversationResult refused = g.conversation.Run(StepPhase::Before, {Baud(0, "${rate}")});
    EXPECT_NE(refused.message.find("no serial port here can be set to 100000 bit/s"),
              std::string::npos)
        << refused.message;
    // The rate is rejected before the line is asked to change, so no rate is recorded. This
    // differs from the first part, where the port itself refuses.
    EXPECT_TRUE(g.line.Rates().empty());
}

TEST(Conversation, AnEndlessTimeoutStillWaitsForTheText) {
    Fixture f;
    f.line.Say(5s, "=> ");
    // 1e300 seconds is far beyond what a steady_clock duration can hold, and converting such a
    // value directly is undefined behaviour in C++. The wait has to be limited first, yet must not
    // shrink to nothing: the text comes only after 5 s, and the pause has to last more than a day.
    const ConversationResult result =
        f.conversation.Run(StepPhase::Before, {Expect("=> ", 1e300), Pause(1e300)});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_GT(f.clock.Elapsed(), 24h);
}

TEST(Conversation, APauseWaitsAndKeepsWhatArrivesMeanwhile) {
    Fixture f;
    f.line.Say(500ms, "1 = Download\r\n");
    // The text arrives 1.5 s before the pause ends, and the Expect allows only a millisecond. It
    // passes because the pause keeps what it reads and the Expect searches that before waiting.
    const ConversationResult result =
        f.conversation.Run(StepPhase::Before, {Pause(2), Expect("1 = Download", 0.001), Send("1")});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed) << result.message;
    EXPECT_EQ(f.clock.Elapsed(), 2s);
    EXPECT_EQ(f.line.Written(), "1");
}

TEST(Conversation, LinesSetTheModemLinesOrFailOnALineWithoutThem) {
    {
        Fixture f;
        const ConversationResult result = f.conversation.Run(
            StepPhase::Before, {Lines(false, true), Pause(0.1), Lines(true, std::nullopt)});
        EXPECT_EQ(result.outcome, ConversationOutcome::Passed);
        EXPECT_EQ(f.line.Dtr(), true);
        // The last step set DTR alone, so RTS still has the value from the first step.
        EXPECT_EQ(f.line.Rts(), true);
    }
    {
        Fixture f;
        f.line.SetHasModemLines(false);
        // The Send in front works on such a line, so only the step that needs DTR or RTS fails.
        const ConversationResult result =
            f.conversation.Run(StepPhase::Before, {Send("x"), Lines(false, std::nullopt)});
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.message, "Step before 2 failed: this port has no modem control lines "
                                  "(DTR, RTS) to set");
    }
}

TEST(Conversation, AHangUpFailsAndACancelStopsWithTheStepNamed) {
    {
        // A device that stops reading fails the send at the line's time limit, named as such.
        Fixture f;
        f.line.Say(0ms, "Hit any key to stop autoboot");
        f.line.StopReading();
        const ConversationResult result = f.conversation.Run(StepPhase::Before, UbootBefore());
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.step, "before 2");
        EXPECT_EQ(result.message,
                  "Step before 2 failed: the device stopped reading; it did not take \" \"");
    }
    {
        Fixture f;
        f.line.Say(0ms, "Hit any key");
        f.line.HangUp(1s);
        // The first step would wait 30 s, but the hang-up at 1 s ends it, and the message still
        // names the text it was waiting for.
        const ConversationResult result = f.conversation.Run(StepPhase::Before, UbootBefore());
        EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
        EXPECT_EQ(result.message, "Step before 1 failed: the device went away while waiting for "
                                  "\"Hit any key to stop autoboot\"");
    }
    {
        Fixture f;
        f.line.Say(0ms, "=> ");
        // By 3 s the prompt has been matched and the crc32 command sent, so the third step is the
        // one waiting. Its own time-out of ten seconds has not run out.
        f.line.Cancel(3s);
        const ConversationResult result = f.conversation.Run(StepPhase::After, UbootAfter());
        EXPECT_EQ(result.outcome, ConversationOutcome::Cancelled);
        EXPECT_EQ(result.step, "after 3");
        // A cancel is not a failure of the device, so there is no message, only the step that was
        // interrupted. The unfinished proof still counts as not verified.
        EXPECT_TRUE(result.message.empty());
        EXPECT_EQ(result.verified, false);
        EXPECT_EQ(f.clock.Elapsed(), 3s);
    }
}

TEST(Conversation, TheBufferStaysBoundedAndStillMatches) {
    Fixture f;
    // Each part feeds 200 pieces of 1000 bytes, 200,000 in all, so old text has to be dropped
    // along the way without losing a match that comes at the very end.
    const std::string noise(1000, 'x');
    for (int i = 0; i < 200; ++i) {
        f.line.Say(0ms, noise);
    }
    f.line.Say(0ms, "=> tail");
    const ConversationResult result = f.conversation.Run(StepPhase::Before, {Expect("=> ")});
    EXPECT_EQ(result.outcome, ConversationOutcome::Passed);
    EXPECT_EQ(f.conversation.TakeUnmatched(), "tail");

    Fixture g;
    for (int i = 0; i < 200; ++i) {
        g.line.Say(0ms, noise);
    }
    // A pause matches nothing, so it consumes nothing, and what it has read piles up until the
    // bound applies. The size left over is therefore exactly the maximum.
    const ConversationResult timedOut = g.conversation.Run(StepPhase::Before, {Pause(1)});
    EXPECT_EQ(timedOut.outcome, ConversationOutcome::Passed);
    EXPECT_EQ(g.conversation.TakeUnmatched().size(), CConversation::kMaxPending);
}

// Writes each callback down as one line of text, so a test can compare the order of starts and
// ends and their content in a single vector.
class RecordingObserver final : public IConversationObserver {
public:
    void OnStepStarted(StepPhase phase, int number, const ProfileStep& step) override {
        events.push_back(std::string(StepPhaseName(phase)) + " " + std::to_string(number) + " " +
                         StepStatusText(step));
    }
    void OnStepEnded(StepPhase phase, int number, const ProfileStep&,
                     const StepEnding& ending) override {
        // The failure text is added only when the step did not pass.
        events.push_back(std::string(StepPhaseName(phase)) + " " + std::to_string(number) +
                         (ending.passed ? " passed" : " failed: " + ending.failure));
    }
    std::vector<std::string> events;
};

TEST(Conversation, TheObserverHearsEachStepStartAndEnd) {
    Fixture f;
    RecordingObserver observer;
    f.conversation.SetObserver(&observer);
    f.line.Say(0ms, "=> ");
    const ConversationResult result = f.conversation.Run(
        StepPhase::After, {Expect("=> "), Lines(true, false), Expect("==> 1", 1, {}, true)});
    EXPECT_EQ(result.outcome, ConversationOutcome::Failed);
    // Starts and ends alternate without overlap, and the failure given to the observer is the same
    // message that Run returns. The verifying step is announced without the text it waits for.
    const std::vector<std::string> expected = {"after 1 Waiting for \"=> \"...",
                                               "after 1 passed",
                                               "after 2 Setting DTR on, RTS off...",
                                               "after 2 passed",
                                               "after 3 Verifying....",
                                               "after 3 failed: " + result.message};
    EXPECT_EQ(observer.events, expected);
}

TEST(Conversation, StatusTextsNameEachKindOfStep) {
    // Control characters have to appear as escapes, so that a carriage return or \x03 cannot
    // disturb the display. A Lines step names only the line it sets, and a Baud step shows its
    // text when it has no number.
    const std::pair<ProfileStep, const char*> cases[] = {
        {Send("loady 0x41000000\r"), "Sending \"loady 0x41000000\\r\"..."},
        {Expect("=> "), "Waiting for \"=> \"..."},
        {Expect("==> 1", 10, {}, true), "Verifying...."},
        {Pause(1.5), "Pausing 1.5 s..."},
        {Lines(std::nullopt, false), "Setting RTS off..."},
        {Send("\x03"), "Sending \"\\x03\"..."},
        {Repeat(" ", 0.1, "=> "), "Sending \" \" until \"=> \"..."},
        {Match("serial#=(.*)", {"serial"}), "Waiting for a line matching \"serial#=(.*)\"..."},
        {Baud(921600), "Setting the line to 921600 bit/s..."},
        {Baud(0, "460800"), "Setting the line to 460800 bit/s..."},
    };
    for (const auto& [step, text] : cases) {
        EXPECT_EQ(StepStatusText(step), text);
    }
}

} // namespace
