// The one check of a station's run before any port opens: each problem with its facts, in the
// set-up row's order, and the station's own words for it.
#include "station/StationConfigCheck.h"

#include "serial/SerialPort.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Takes a run that CheckStationConfig accepts, spoils it one way per table row, and compares what
// the check returns with the problems listed in that row. The single parameterized test builds a
// new good run for each row, so no row sees another's changes. Problems are matched by position:
// their order counts as much as their facts. Facts must be equal, while the text from
// StationProblemText need only begin as the row says, so a row can leave out a long tail such as
// the list of rates.
StationPort Com(const std::string& label, int number) {
    StationPort port;
    port.label = label;
    port.address = PortAddress::Com(number);
    return port;
}

// A good run: two ports, the default profile, the window's speed.
StationConfig GoodRun() {
    // Fields not set here keep their defaults, and rows rely on that: one sets unitLimit alone and
    // expects a problem, so watch has to start out off.
    StationConfig config;
    config.imagePath = "fw.bin";
    config.ports = {Com("COM1", 1), Com("COM2", 2)};
    return config;
}

// A profile of one after step that sends text.
DeviceProfile ProfileUsing(const std::string& text) {
    DeviceProfile profile;
    ProfileError error;
    EXPECT_TRUE(ParseDeviceProfile("name = \"board\"\n[[after]]\nsend = \"" + text + "\"\n",
                                   "board.toml", profile, error))
        << error.Message();
    return profile;
}

// A fact that does not apply to the kind is expected as an empty string or 0, so a stray one fails
// the row too.
struct Expected {
    StationProblemKind kind;
    std::string port;
    std::string otherPort;
    std::uint32_t baudRate;
    std::string text; // StationProblemText, or its beginning
};

struct CheckCase {
    const char* name;
    std::function<void(StationConfig&)> spoil;
    std::vector<Expected> problems;
};

// GoogleTest finds this by argument lookup and prints the row's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const CheckCase& row, std::ostream* out) {
    *out << row.name;
}

class StationConfigCheckTest : public testing::TestWithParam<CheckCase> {};

TEST_P(StationConfigCheckTest, FindsEachProblemWithItsFacts) {
    StationConfig config = GoodRun();
    GetParam().spoil(config);
    const std::vector<StationProblem> problems = CheckStationConfig(config);
    // Stops the test on a different count, because the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(problems.size(), GetParam().problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        SCOPED_TRACE(i);
        const Expected& expected = GetParam().problems[i];
        EXPECT_EQ(problems[i].kind, expected.kind);
        EXPECT_EQ(problems[i].port, expected.port);
        EXPECT_EQ(problems[i].otherPort, expected.otherPort);
        EXPECT_EQ(problems[i].baudRate, expected.baudRate);
        const std::string text = StationProblemText(problems[i]);
        // substr gives the whole text when that is shorter than expected, so a short text fails
        // the comparison instead of throwing.
        EXPECT_EQ(text.substr(0, expected.text.size()), expected.text) << text;
    }
}

const CheckCase kCheckCases[] = {
    {"AGoodRun", [](StationConfig&) {}, {}},
    {"AGoodRunWithAUnitLimit",
     [](StationConfig& c) {
         // The limit of 3 is accepted because watch is on; without this line the row would yield
         // UnitLimitWithoutWatch.
         c.watch = true;
         c.unitLimit = 3;
     },
     {}},
    {"NoPort",
     [](StationConfig& c) { c.ports.clear(); },
     {{StationProblemKind::NoPort, "", "", 0, "no port given"}}},
    {"APortTwice",
     [](StationConfig& c) { c.ports.push_back(Com("COM1", 1)); },
     {{StationProblemKind::PortTwice, "COM1", "", 0, "port COM1 given twice"}}},
    {"TwoNamesOfOneDevice",
     [](StationConfig& c) { c.ports.push_back(Com("2", 2)); },
     {{StationProblemKind::SameDevice, "2", "COM2", 0,
       "ports COM2 and 2 lead to the same device"}}},
    {"AVariableNothingDefines",
     [](StationConfig& c) { c.profile = ProfileUsing("${adr}"); },
     {{StationProblemKind::ProfileVariables, "", "", 0, "board.toml:2: ${adr} is not defined"}}},
    {"ASettingTheProfileDoesNotUse",
     [](StationConfig& c) {
         c.settings = {{"adr", "0x1000"}};
     },
     {{StationProblemKind::ProfileVariables, "", "", 0,
       "strict: --set adr: the profile uses no variable of that name"}}},
    // termios has no constant for it, so no port here can be set to it.
    {"ASpeedNoPortCanBeSetTo",
     [](StationConfig& c) { c.baudRate = 100000; },
     {{StationProblemKind::UnsettableSpeed, "", "", 100000,
       "no serial port here can be set to 100000 bit/s; the rates are "}}},
    {"ASpeedAboveEveryPort",
     [](StationConfig& c) { c.baudRate = CSerialPort::kMaxBaudRate + 1; },
     {{StationProblemKind::UnsettableSpeed, "", "", CSerialPort::kMaxBaudRate + 1,
       "no serial port here can be set to " + std::to_string(CSerialPort::kMaxBaudRate + 1)}}},
    {"ASpeedOfZero",
     [](StationConfig& c) { c.baudRate = 0; },
     {{StationProblemKind::UnsettableSpeed, "", "", 0, "no serial port here can be set to 0"}}},
    {"AUnitLimitWithoutTheAutomaticMode",
     [](StationConfig& c) { c.unitLimit = 2; },
     {{StationProblemKind::UnitLimitWithoutWatch, "", "", 0,
       "a unit count needs the automatic mode"}}},
    {"EveryProblemInTheRowsOrder",
     [](StationConfig& c) {
         // Five kinds at once, so a check that stopped at its first finding would fail on the
         // count. NoPort cannot join them, as it needs an empty port list.
         c.unitLimit = 2;
         c.baudRate = 100000;
         c.settings = {{"adr", "0x1000"}};
         // The second entry repeats a label, which gives PortTwice. The third has a new label but
         // the same number, which gives SameDevice, once, although two earlier entries share that
         // device.
         c.ports = {Com("COM1", 1), Com("COM1", 1), Com("1", 1)};
     },
     {{StationProblemKind::PortTwice, "COM1", "", 0, "port COM1"},
      {StationProblemKind::SameDevice, "1", "COM1", 0, "ports COM1 and 1"},
      {StationProblemKind::ProfileVariables, "", "", 0, "strict: --set adr"},
      {StationProblemKind::UnsettableSpeed, "", "", 100000, "no serial port"},
      {StationProblemKind::UnitLimitWithoutWatch, "", "", 0, "a unit count"}}},
};

// The row names become the ends of the test names, so they must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Runs, StationConfigCheckTest, testing::ValuesIn(kCheckCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
