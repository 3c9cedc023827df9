// The station model on the real station engine against two device-sims on pseudo-terminals, one
// of which refuses a block: the tiles, the event list, the totals and the report file, as a front
// end's timer would read them; and a port the operator may not open.
#include "ui/station-model/StationModel.h"

#include "tests/support/ByteChecks.h"
#include "tests/support/FilePermissions.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Ticks the model as a front end's timer does until done says so, or the deadline passes.
bool TickUntil(CStationModel& model, const std::function<bool()>& done,
               std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        model.Tick(std::chrono::steady_clock::now());
        if (done())
            return true;
        std::this_thread::sleep_for(CStationModel::kRefreshInterval);
    }
    return false;
}

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(StationModelRunTest, APassedAndAFailedUnitReachTilesEventsTotalsAndTheReport) {
    TempDir folder;
    const std::string image = folder.Write("fw.bin", MakeImageBytes(20000)).string();
    LinkedDeviceSim good(DEVICE_SIM_PATH, folder / "good", folder / "good.bin");
    LinkedDeviceSim naks(DEVICE_SIM_PATH, folder / "naks", {}, {"--fault", "nak-block:3"});
    ASSERT_TRUE(good.Ready()) << good.Err();
    ASSERT_TRUE(naks.Ready()) << naks.Err();

    CStationModel model(MakeUpgradeStationEngine);
    model.SetImagePath(image);
    model.SetPorts({good.Link().string(), naks.Link().string()});
    model.SetReportFolder((folder / "reports").string());
    ASSERT_TRUE(model.Start(std::chrono::steady_clock::now())) << model.Message();

    ASSERT_TRUE(TickUntil(
        model, [&] { return model.Events().Rows().size() == 2; }, 60s))
        << model.Tiles()[0].view.words << " / " << model.Tiles()[1].view.words;
    EXPECT_EQ(model.Tiles()[0].view.CountersText(), "Passed 1    Failed 0");
    EXPECT_EQ(model.Tiles()[1].view.CountersText(), "Passed 0    Failed 1");
    EXPECT_EQ(model.Totals().PassedText(), "Passed 1");
    EXPECT_EQ(model.Totals().FailedText(), "Failed 1");
    // Whatever the port does next, the failed unit stays readable on its tile.
    EXPECT_NE(model.Tiles()[1].view.DetailText().find("Error occurs!"), std::string::npos)
        << model.Tiles()[1].view.DetailText();
    std::vector<std::string> results;
    for (const EventRow& row : model.Events().Rows())
        results.push_back(row.port + " " + row.result);
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, (std::vector<std::string>{"good passed", "naks failed: Error occurs!"}));

    model.Stop();
    ASSERT_TRUE(TickUntil(
        model, [&] { return !model.Running(); }, 10s));
    EXPECT_EQ(model.Message(), "Stopped. Report: " + model.ReportPath());
    const std::vector<std::string> records = Lines(model.ReportPath());
    ASSERT_EQ(records.size(), 2u) << model.ReportPath();
    const std::string both = records[0] + records[1];
    EXPECT_NE(both.find("\"result\":\"passed\""), std::string::npos) << both;
    EXPECT_NE(both.find("\"result\":\"failed\""), std::string::npos) << both;
    // device-sim writes what it received as it ends.
    EXPECT_EQ(good.Wait(), 0) << good.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(good.Received()), PayloadOf(MakeImageBytes(20000))));
}

// A port the operator may not open (not in the dialout group): its tile gives the hint the
// one-port command line gives. A real terminal made unreadable; as the tests run as root, who
// opens anything, the station starts its threads where the permission bits hold.
TEST(StationModelRunTest, APortThisUserMayNotOpenSaysHowToGetIn) {
    TempDir folder;
    PseudoTerminal pty;
    ASSERT_EQ(::chmod(pty.SlavePath().c_str(), 0), 0);

    CStationModel model(MakeUpgradeStationEngine);
    model.SetImagePath(folder.Write("fw.bin", MakeImageBytes(2000)).string());
    model.SetPorts({pty.SlavePath()});
    model.SetReportFolder((folder / "reports").string());
    bool bStarted = false;
    RunWhereFilePermissionsHold([&] { bStarted = model.Start(std::chrono::steady_clock::now()); });
    ASSERT_TRUE(bStarted) << model.Message();
    const TileView& view = model.Tiles()[0].view;
    EXPECT_TRUE(TickUntil(
        model, [&] { return view.words == "Port unavailable"; }, 20s))
        << view.words;
    EXPECT_EQ(view.DetailText(),
              "Permission denied (add yourself to the dialout group, then log in again)");

    model.Stop();
    EXPECT_TRUE(TickUntil(
        model, [&] { return !model.Running(); }, 10s));
}

} // namespace
