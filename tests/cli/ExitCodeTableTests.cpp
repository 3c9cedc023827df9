/*
 * Holds the exit codes that upgrade-cli documents to those in its code. The table beside the enum,
 * the sentence in the --help text and the table in the README are each turned into the same list
 * of code and meaning pairs, and the last two are compared with the first. A separate test pins
 * the code that each listed upgrade outcome leads to.
 */
#include "tests/support/ChildProcess.h"
#include "transfer/ExitCode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using CodeList = std::vector<std::pair<int, std::string>>;

// Keeps the table's own order. The lists are compared entry by entry, so the help and the README
// must follow that order too.
CodeList FromTheEnum() {
    CodeList codes;
    for (const ExitCodeMeaning& entry : kExitCodeMeanings)
        codes.emplace_back(ExitStatus(entry.code), entry.meaning);
    return codes;
}

// "Exit codes: 0 success, 1 usage error, ..., 130 interrupted." The sentence runs over several
// indented lines; it ends at the first full stop.
CodeList FromTheHelp(const std::string& help) {
    const std::size_t start = help.find("Exit codes:");
    if (start == std::string::npos)
        return {};
    const std::size_t end = help.find('.', start);
    // The 11 is the length of "Exit codes:". The full stop ends the list and a comma parts its
    // entries, so a meaning that held either would be cut short here.
    std::istringstream words(help.substr(start + 11, end - start - 11));
    std::string sentence;
    // Joining the words with single spaces undoes the line breaks and the indentation, so a
    // meaning that runs over two lines still compares equal.
    for (std::string word; words >> word;)
        sentence += (sentence.empty() ? "" : " ") + word;

    CodeList codes;
    std::istringstream entries(sentence);
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream fields(entry);
        int code = -1;
        // For "1 usage error" this takes the 1 and skips the space; the rest of the entry, spaces
        // included, is the meaning.
        fields >> code >> std::ws;
        std::string meaning;
        std::getline(fields, meaning);
        codes.emplace_back(code, meaning);
    }
    return codes;
}

// The rows of the table headed "| Exit code | Meaning |".
CodeList FromTheReadme(const std::string& path) {
    // A file that cannot be opened yields no lines and so an empty list, which shows up as a
    // failed comparison.
    std::ifstream readme(path);
    CodeList codes;
    bool bInTable = false;
    for (std::string line; std::getline(readme, line);) {
        if (line == "| Exit code | Meaning |") {
            bInTable = true;
            continue;
        }
        // The ruling under the heading does not begin with "| ", so it must be skipped before the
        // check below, which would take it for the end of the table.
        if (!bInTable || line.starts_with("|---"))
            continue;
        if (!line.starts_with("| "))
            break;
        // From "| 4 | text |" this leaves "4 | text |": the code is 4, the bar is read and
        // dropped, and the closing " |" is trimmed off the meaning.
        std::istringstream fields(line.substr(2));
        int code = -1;
        std::string bar;
        fields >> code >> bar >> std::ws;
        std::string meaning;
        std::getline(fields, meaning);
        if (meaning.ends_with(" |"))
            meaning.resize(meaning.size() - 2);
        codes.emplace_back(code, meaning);
    }
    return codes;
}

TEST(CliUsage, HelpGivesEveryExitCodeTheMeaningOfTheEnum) {
    const CommandResult help = RunCommand(UPGRADE_CLI_PATH, {"--help"});
    ASSERT_EQ(help.exitCode, 0);
    EXPECT_EQ(FromTheHelp(help.out), FromTheEnum()) << help.out;
}

TEST(CliUsage, ReadmeTableGivesEveryExitCodeTheMeaningOfTheEnum) {
    EXPECT_EQ(FromTheReadme(UPGRADE_README_PATH), FromTheEnum());
}

TEST(CliUsage, OutcomesMapOntoTheirExitCodes) {
    // Plain numbers, so a renumbered enum fails here even when the help and the README were
    // changed along with it.
    const std::pair<UpgradeOutcome, int> kCases[] = {
        {UpgradeOutcome::Succeeded, 0},
        {UpgradeOutcome::PortNotOpened, 4},
        {UpgradeOutcome::ConnectFailed, 5},
        {UpgradeOutcome::Failed, 6},
    };
    for (const auto& [outcome, code] : kCases)
        EXPECT_EQ(ExitStatus(ExitCodeFor(outcome)), code) << static_cast<int>(outcome);
}

} // namespace
