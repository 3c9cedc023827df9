// The set-up's checks before a run: the image as Browse judges it, the ports, the profile with
// its file and line, the speed and the report folder; and the profile chooser's list.
#include "ui/station-model/ImageLine.h"
#include "ui/station-model/PortChoices.h"
#include "ui/station-model/PortLabels.h"
#include "ui/station-model/ProfileChoices.h"
#include "ui/station-model/ProfileWords.h"
#include "ui/station-model/StationSetup.h"

#include "common/TextConversion.h"
#include "profile/BuiltinProfiles.h"
#include "profile/UnitSteps.h"
#include "station/HostName.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks how the choices made before a run become a StationConfig or a list of problems, and how
// the image line, profile chooser and port list are worded. The fixture starts from a set-up that
// passes; a test changes fields of m_setup and then calls Check, which judges the image and hands
// both to CheckStationSetup. SetupFaultTest drives the same fixture from a table, one fault to a
// row. The later tests call the image, profile and port functions directly, on values or on files
// written into a temporary folder.
class StationSetupTest : public testing::Test {
protected:
    // The image is really written, while the report folder is only named. Ports are set because an
    // empty list is a fault; profile and speed keep the defaults of StationSetup, which
    // TheDefaultProfileIsStrict pins down.
    StationSetupTest() {
        m_goodImage = m_folder.Write("image.bin", MakeImageBytes(98304)).string();
        m_setup.imagePath = m_goodImage;
        m_setup.ports = {"COM1", "COM2"};
        m_setup.reportFolder = (m_folder / "reports").string();
    }

    // Judges the image afresh on each call, so a change to imagePath counts only when made before
    // it. The set-up keeps the path as UTF-8, and JudgeImage takes UTF-16.
    SetupCheck Check() const {
        return CheckStationSetup(m_setup, JudgeImage(Utf8ToUtf16(m_setup.imagePath)));
    }

    // Declared before the strings, so it exists by the time the constructor's body writes into it.
    TempDir m_folder;
    std::string m_goodImage;
    StationSetup m_setup;
};

TEST_F(StationSetupTest, AGoodSetUpGivesTheRunItDescribes) {
    m_setup.profile = "uboot";
    m_setup.settings = {{"load_address", "0x42000000"}};
    m_setup.speed = "921600";
    // Neither "new" nor "reports" exists yet, so the check has to make the parent folder as well
    // as the last one.
    m_setup.reportFolder = (m_folder / "new" / "reports").string();
    const SetupCheck check = Check();
    // The streamed text is evaluated only when the assertion fails, that is when the list holds
    // something, so front() is never called on an empty list.
    ASSERT_TRUE(check.problems.empty()) << check.problems.front();
    ASSERT_TRUE(check.config.has_value());
    const StationConfig& config = *check.config;
    EXPECT_EQ(config.imagePath, m_goodImage);
    ASSERT_EQ(config.ports.size(), 2u);
    // The label stays as chosen, while the address holds the number parsed from it: "COM2" gives
    // 2.
    EXPECT_EQ(config.ports[1].label, "COM2");
    EXPECT_TRUE(config.ports[1].address.IsCom());
    EXPECT_EQ(config.ports[1].address.ComNumber(), 2);
    EXPECT_EQ(config.profile.name, "uboot");
    // The steps come from the built-in profile; the strict one has none, as
    // TheDefaultProfileIsStrict shows.
    EXPECT_TRUE(config.HasSteps());
    ASSERT_EQ(config.settings.size(), 1u);
    EXPECT_EQ(config.settings[0].value, "0x42000000");
    EXPECT_EQ(config.baudRate, 921600u);
    // The test sets nothing for this: a run made from the set-up watches by default.
    EXPECT_TRUE(config.watch);
    // The run needs its folder: made when missing.
    EXPECT_EQ(config.reportFolder, m_setup.reportFolder);
    EXPECT_TRUE(std::filesystem::is_directory(m_setup.reportFolder));
}

TEST_F(StationSetupTest, TheDatabaseAndPoolGoIntoTheRunUnderThisComputersName) {
    // Spaces and tabs around both texts are dropped on the way into the config; left in, they
    // would become part of the database address and the pool's name.
    m_setup.database = "  sqlite:/var/lib/line.db ";
    m_setup.serialPool = " VB\t";
    const SetupCheck check = Check();
    ASSERT_TRUE(check.problems.empty()) << check.problems.front();
    EXPECT_EQ(check.config->databaseUrl, "sqlite:/var/lib/line.db");
    EXPECT_EQ(check.config->serialPool, "VB");
    EXPECT_TRUE(check.config->DrawsSerials());
    // The name is no field of the set-up here: the check takes it from the computer itself.
    EXPECT_EQ(check.config->station, HostName());
    EXPECT_FALSE(check.config->station.empty());
    // A failed unit's number goes to the next unit: the window offers no other policy.
    EXPECT_EQ(check.config->onFailure, FailurePolicy::Reuse);
}

// A database without a pool is allowed, while a pool without a database is a fault
// (APoolWithoutADatabase). The plain path, with no "sqlite:" before it, arrives unchanged.
TEST_F(StationSetupTest, ADatabaseWithoutAPoolDrawsNoSerials) {
    m_setup.database = "/var/lib/line.db";
    const SetupCheck check = Check();
    ASSERT_TRUE(check.config.has_value());
    EXPECT_EQ(check.config->databaseUrl, "/var/lib/line.db");
    EXPECT_FALSE(check.config->DrawsSerials());
}

// Neither profile nor speed is set here, so this fixes what an untouched set-up runs: strict,
// without steps, at 115200.
TEST_F(StationSetupTest, TheDefaultProfileIsStrict) {
    const SetupCheck check = Check();
    ASSERT_TRUE(check.config.has_value());
    EXPECT_EQ(check.config->profile.name, "strict");
    EXPECT_FALSE(check.config->Tolerant());
    EXPECT_FALSE(check.config->HasSteps());
    EXPECT_EQ(check.config->baudRate, 115200u);
}

// One row of the fault table. Both parts that depend on files are functions, because the table is
// built before any test has its temporary folder; the test passes the folder in when it runs.
struct SetupFault {
    const char* name;
    // Spoils the set-up; may write files into the folder given.
    std::function<void(StationSetup&, const TempDir&)> spoil;
    // The only problem, or its beginning when it names a file of the test's folder.
    std::function<std::string(const TempDir&)> problem;
};

// Makes a fixed message fit the row's function type by ignoring the folder. The text is captured
// by value, so it outlives this call.
std::function<std::string(const TempDir&)> Text(std::string text) {
    return [text](const TempDir&) { return text; };
}

// Binary mode writes "\n" as one byte on every platform. The stream is a temporary that closes at
// the end of its statement, so the file is complete before its path is returned.
std::string WriteFileIn(const TempDir& folder, const std::string& name, const std::string& text) {
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Joins the fixture's good set-up with a table row, so each row starts from a fresh folder and an
// unspoiled m_setup.
class SetupFaultTest : public StationSetupTest, public testing::WithParamInterface<SetupFault> {};

TEST_P(SetupFaultTest, SaysWhatStandsInTheWay) {
    GetParam().spoil(m_setup, m_folder);
    const SetupCheck check = Check();
    EXPECT_FALSE(check.config.has_value());
    // Exactly one: a single fault must not draw further problems from the other checks. Being an
    // ASSERT, it also keeps front() below from running on an empty list.
    ASSERT_EQ(check.problems.size(), 1u);
    const std::string expected = GetParam().problem(m_folder);
    // Compares beginnings only, so a row can stop where the rest of the wording is not its
    // concern, as AProfileThatIsNotThere does after the colon. A message shorter than expected
    // makes substr return what there is, and the comparison fails.
    EXPECT_EQ(check.problems.front().substr(0, expected.size()), expected)
        << check.problems.front();
}

// Each row spoils one thing and leaves the rest good. A new row needs a unique name of letters,
// digits or underscores, since GoogleTest makes the test's name from it.
const SetupFault kSetupFaults[] = {
    {"NoImage", [](StationSetup& s, const TempDir&) { s.imagePath.clear(); },
     Text("Choose the image file.")},
    {"MissingImage",
     [](StationSetup& s, const TempDir& folder) { s.imagePath = (folder / "gone.bin").string(); },
     Text("File NOT found!")},
    {"BadImage",
     [](StationSetup& s, const TempDir& folder) {
         // The file exists, so this verdict comes from its content, unlike the missing image
         // above.
         s.imagePath = folder.Write("bad.bin", MakeImageBytes(4096, 1, 24, 6, 30, 0xD1)).string();
     },
     Text("Invalid File!")},
    {"NoPort", [](StationSetup& s, const TempDir&) { s.ports.clear(); },
     Text("Choose at least one port.")},
    {"APortTwice",
     [](StationSetup& s, const TempDir&) {
         // The two equal ports are not neighbours, so comparing each port only with the one before
         // it would miss them.
         s.ports = {"COM1", "COM2", "COM1"};
     },
     Text("Port COM1 is chosen twice.")},
    {"TwoNamesForOneDevice",
     [](StationSetup& s, const TempDir&) {
         // The two paths differ as text but lead to one device, so comparing labels is not enough.
         // The message names both in the order they were chosen, and COM4 does not disturb the
         // check.
         s.ports = {"COM4", "/dev/null", "/dev/./null"};
     },
     Text("Ports /dev/null and /dev/./null lead to the same device.")},
    {"AProfileThatIsNotThere",
     [](StationSetup& s, const TempDir& folder) { s.profile = (folder / "none.toml").string(); },
     [](const TempDir& folder) { return (folder / "none.toml").string() + ": "; }},
    {"AProfileWithAnUnknownKey",
     [](StationSetup& s, const TempDir& folder) {
         s.profile = WriteFileIn(folder, "board.toml", "name = \"board\"\nspeed = 1\n");
     },
     [](const TempDir& folder) {
         return (folder / "board.toml").string() + ":2: unknown key \"speed\"";
     }},
    {"AProfileWithAnUndefinedVariable",
     [](StationSetup& s, const TempDir& folder) {
         s.profile = WriteFileIn(folder, "board.toml",
                                 "name = \"board\"\n[[after]]\nsend = \"x\"\n[[after]]\n"
                                 "send = \"${adr}\"\n");
     },
     [](const TempDir& folder) {
         return (folder / "board.toml").string() + ":4: ${adr} is not defined";
     }},
    {"ASpeedThatIsNoNumber", [](StationSetup& s, const TempDir&) { s.speed = "fast"; },
     Text("The line speed must be a number of bits per second.")},
    {"ASpeedOfZero", [](StationSetup& s, const TempDir&) { s.speed = "0"; },
     Text("The line speed must be a number of bits per second.")},
    {"ANegativeSpeed", [](StationSetup& s, const TempDir&) { s.speed = "-9600"; },
     Text("The line speed must be a number of bits per second.")},
    {"ASpeedWithTextAfterIt", [](StationSetup& s, const TempDir&) { s.speed = "9600 baud"; },
     Text("The line speed must be a number of bits per second.")},
    {"NoSpeed", [](StationSetup& s, const TempDir&) { s.speed.clear(); },
     Text("The line speed must be a number of bits per second.")},
    // A number, yet termios has no constant for it.
    {"ASpeedNoPortCanBeSetTo", [](StationSetup& s, const TempDir&) { s.speed = "100000"; },
     Text("No serial port here can be set to 100000 bit/s.")},
    {"ASpeedAboveEveryPort", [](StationSetup& s, const TempDir&) { s.speed = "5000000"; },
     Text("No serial port here can be set to 5000000 bit/s.")},
    {"AReportFolderUnderAFile",
     [](StationSetup& s, const TempDir& folder) {
         // "plain" is a file, so no folder can be made beneath it, whatever the rights of the user
         // running the test.
         s.reportFolder = WriteFileIn(folder, "plain", "x") + "/reports";
     },
     [](const TempDir& folder) {
         return "Cannot make the report folder " + (folder / "plain").string() + "/reports";
     }},
    {"APoolWithoutADatabase", [](StationSetup& s, const TempDir&) { s.serialPool = "VB"; },
     Text("A pool of serial numbers needs the line's database.")},
    {"APoolOfSpacesOnly",
     [](StationSetup& s, const TempDir&) {
         // A database of one space is trimmed to nothing, so this counts as a pool without a
         // database.
         s.database = " ";
         s.serialPool = "VB";
     },
     Text("A pool of serial numbers needs the line's database.")},
    {"ASerialTableWithoutAPool",
     [](StationSetup& s, const TempDir& folder) {
         s.profile = WriteFileIn(folder, "board.toml",
                                 "name = \"board\"\n[serial]\noffset = 0\nsize = 16\n"
                                 "format = \"ascii\"\n");
     },
     [](const TempDir& folder) {
         return (folder / "board.toml").string() +
                ":2: [serial] writes each unit's serial number into the payload: give the line's "
                "database and a pool";
     }},
};

INSTANTIATE_TEST_SUITE_P(Faults, SetupFaultTest, testing::ValuesIn(kSetupFaults),
                         [](const auto& row) { return std::string(row.param.name); });

// Four faults at once: the check goes on after the first and collects them all. The whole list is
// compared, so both the order (image, ports, speed, pool) and the absence of anything further are
// fixed.
TEST_F(StationSetupTest, EveryProblemIsSaidInTheRowsOrder) {
    m_setup.imagePath = (m_folder / "gone.bin").string();
    m_setup.ports.clear();
    m_setup.speed = "x";
    m_setup.serialPool = "VB";
    const SetupCheck check = Check();
    EXPECT_FALSE(check.config.has_value());
    EXPECT_EQ(check.problems,
              (std::vector<std::string>{"File NOT found!", "Choose at least one port.",
                                        "The line speed must be a number of bits per second.",
                                        "A pool of serial numbers needs the line's database."}));
}

TEST(ImageLineTest, SaysTheVerdictAndForAGoodImageWhatItHolds) {
    TempDir folder;
    const std::string good = folder.Write("good.bin", MakeImageBytes(98304)).string();
    const JudgedImage judged = JudgeImage(Utf8ToUtf16(good));
    const std::string line = DescribeImage(judged);
    // 98304 / 1024 gives the 96.0 KiB. The digest is taken from the judged image rather than
    // written out, and the line shows its first 12 characters.
    EXPECT_EQ(line, "File verified!  Version 240630 \u00b7 98304 bytes (96.0 KiB) \u00b7 SHA-256 " +
                        judged.PayloadSha256().substr(0, 12));
    // Below 1024 bytes the size in brackets is left out, as it would only repeat the number of
    // bytes.
    const std::string small =
        folder.Write("small.bin", MakeImageBytes(100, /*hasVersion=*/0)).string();
    const std::string smallLine = DescribeImage(JudgeImage(Utf8ToUtf16(small)));
    // Cuts the line before the digest, so that only the version and size wording is compared.
    EXPECT_EQ(smallLine.substr(0, smallLine.find(" \u00b7 SHA-256 ")),
              "File verified!  No version date \u00b7 100 bytes");
    // With no file there is nothing to describe, so the verdict stands alone.
    EXPECT_EQ(DescribeImage(JudgeImage(u"/nonexistent/image.bin")), "File NOT found!");
}

// The files are written out of order and come back sorted by their text: alpha, uboot, zeta. The
// extension is matched without regard to case, so alpha.TOML is offered while notes.txt is not.
TEST_F(StationSetupTest, ProfileChooserOffersBuiltInsThenTheFolderFilesEachRunnable) {
    const TempDir folder;
    const std::string zeta = WriteFileIn(folder, "zeta.toml", "name = \"zeta\"\n");
    const std::string alpha = WriteFileIn(folder, "alpha.TOML", "name = \"alpha\"\n");
    WriteFileIn(folder, "notes.txt", "not a profile");
    // Named like a built-in, yet a profile of its own: its key is its path.
    const std::string mine = WriteFileIn(folder, "uboot.toml", "name = \"mine\"\n");
    const std::vector<ProfileChoice> choices = ListProfileChoices(folder.Path());
    EXPECT_EQ(choices, (std::vector<ProfileChoice>{{"Strict", "strict"},
                                                   {"Tolerant", "tolerant"},
                                                   {"U-Boot", "uboot"},
                                                   {"U-Boot, fast", "uboot-fast"},
                                                   {"alpha", alpha},
                                                   {"uboot", mine},
                                                   {"zeta", zeta}}));
    // A missing folder is no error: the first four choices, the built-ins, remain.
    EXPECT_EQ(ListProfileChoices(folder / "missing"),
              (std::vector<ProfileChoice>(choices.begin(), choices.begin() + 4)));
    // The key alone tells the two kinds apart: a bare name means a built-in, a path means a file.
    EXPECT_FALSE(IsProfileFileKey("uboot"));
    EXPECT_TRUE(IsProfileFileKey(mine));

    // Every key the chooser offers runs the profile it shows.
    for (const auto& [key, name] : {std::pair<std::string, std::string>{"uboot", "uboot"},
                                    {mine, "mine"},
                                    {alpha, "alpha"}}) {
        // The rounds share one set-up, so from the second on the report folder already exists and
        // has to be accepted as it is.
        m_setup.profile = key;
        const SetupCheck check = Check();
        ASSERT_TRUE(check.config.has_value()) << key << ": " << check.problems.front();
        EXPECT_EQ(check.config->profile.name, name);
    }
}

TEST(ProfileChoicesTest, AFileOpenedAnywhereIsOfferedByItsNameUnderItsAbsolutePath) {
    const TempDir folder;
    const std::string path = WriteFileIn(folder, "jig.toml", "name = \"jig\"\n");
    EXPECT_EQ(FileProfileChoice(path), (ProfileChoice{"jig", path}));
    const std::filesystem::path relative =
        std::filesystem::relative(path, std::filesystem::current_path());
    // The same file given relative to the working directory yields the same absolute key, so one
    // file does not get two keys.
    EXPECT_EQ(FileProfileChoice(relative).key, path);
    // This file was never written, so the choice is made from the path alone. The text loses the
    // extension .toml but keeps another one.
    EXPECT_EQ(FileProfileChoice(folder / "board.cfg").text, "board.cfg");
}

// A port's label with the title its tile should show and whether it must be read as a COM number.
struct LabelCase {
    const char* label;
    const char* title;
    bool bCom;
};

class PortLabelTest : public testing::TestWithParam<LabelCase> {};

TEST_P(PortLabelTest, NamesThePortAndItsTile) {
    const StationPort port = ToStationPort(GetParam().label);
    EXPECT_EQ(port.label, GetParam().label);
    EXPECT_EQ(port.address.IsCom(), GetParam().bCom);
    EXPECT_EQ(TileTitle(GetParam().label), GetParam().title);
}

// Titles keep what follows the last separator. The last label is the device path \\.\COM20 once
// the escapes are read: its title is COM20, yet it is not taken for a COM address, since only the
// plain form counts here.
INSTANTIATE_TEST_SUITE_P(Labels, PortLabelTest,
                         testing::Values(LabelCase{"COM3", "COM3", true},
                                         LabelCase{"/dev/ttyUSB0", "ttyUSB0", false},
                                         LabelCase{"/dev/serial/by-id/usb-FTDI_A1-if00-port0",
                                                   "usb-FTDI_A1-if00-port0", false},
                                         LabelCase{"\\\\.\\COM20", "COM20", false}));

} // namespace

namespace {

TEST(PortChoicesTest, ComPortsThenPresentDevicesThenChosenOnesThatAreGone) {
    const std::vector<PresentPort> present = {
        {"/dev/serial/by-id/usb-FTDI_A1-if00-port0", "/dev/ttyUSB0"}, {"/dev/ttyACM0", ""}};
    // COM2 and ttyACM0 are chosen and already listed, so they are marked in their places. The
    // third is chosen but not present, so it gets an entry of its own at the end instead of
    // vanishing from the choice.
    const std::vector<PortChoice> choices =
        ListPortChoices(present, {"COM2", "/dev/ttyACM0", "/dev/serial/by-id/usb-gone-port0"});
    // Sixteen COM ports, the two present devices and the one that is gone. The size is asserted
    // first because the checks below index up to 18.
    ASSERT_EQ(choices.size(), 16u + 2u + 1u);
    for (int n = 1; n <= 16; ++n) {
        EXPECT_EQ(choices[n - 1].label, "COM" + std::to_string(n));
        EXPECT_EQ(choices[n - 1].text, "COM" + std::to_string(n));
        EXPECT_EQ(choices[n - 1].bChosen, n == 2);
    }
    // The label and the last path stay whole for opening the port; only the text is shortened,
    // with the second name of the present port in brackets.
    EXPECT_EQ(choices[16], (PortChoice{"/dev/serial/by-id/usb-FTDI_A1-if00-port0",
                                       "usb-FTDI_A1-if00-port0 (ttyUSB0)",
                                       "/dev/serial/by-id/usb-FTDI_A1-if00-port0", false}));
    EXPECT_EQ(choices[17], (PortChoice{"/dev/ttyACM0", "ttyACM0", "/dev/ttyACM0", true}));
    EXPECT_EQ(choices[18],
              (PortChoice{"/dev/serial/by-id/usb-gone-port0", "usb-gone-port0 (not present)",
                          "/dev/serial/by-id/usb-gone-port0", true}));
}

} // namespace

namespace {

TEST(ProfileWordsTest, TheChooserWordsTheBuiltins) {
    EXPECT_EQ(BuiltinProfileTitle("strict"), "Strict");
    EXPECT_EQ(BuiltinProfileTitle("tolerant"), "Tolerant");
    EXPECT_EQ(BuiltinProfileTitle("uboot"), "U-Boot");
    // Every built-in has a title; one without words of its own shows its name.
    for (const std::string_view name : BuiltinProfileNames())
        EXPECT_FALSE(BuiltinProfileTitle(name).empty()) << name;
    // A name without a title of its own comes back unchanged, so a caller always has something to
    // show.
    EXPECT_EQ(BuiltinProfileTitle("my-board"), "my-board");
}

// Having steps is not enough: two plain steps still give false. The flag is then set on one side
// at a time, and cleared after the first, so each list is shown to count by itself.
TEST(ProfileWordsTest, OnlyAVerifyStepBeforeOrAfterProvesTheImage) {
    DeviceProfile profile;
    EXPECT_FALSE(ProvesTheImage(profile));
    profile.before.push_back(ProfileStep{});
    profile.after.push_back(ProfileStep{});
    EXPECT_FALSE(ProvesTheImage(profile));
    profile.after.back().verify = true;
    EXPECT_TRUE(ProvesTheImage(profile));
    profile.after.back().verify = false;
    profile.before.back().verify = true;
    EXPECT_TRUE(ProvesTheImage(profile));
}

} // namespace
