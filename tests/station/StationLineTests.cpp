// The station on real pseudo-terminals, in process: which device a port name leads to, and the
// line from the device's request to the upgrade in the automatic mode.
#include "station/UpgradeStation.h"

#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the station told, kept for the test to read once the run has ended.
class CollectingObserver : public IStationObserver {
public:
    struct Unavailable {
        std::size_t portIndex;
        std::string reason;
    };

    void OnPortState(std::size_t portIndex, PortState state, std::string_view detail) override {
        const std::lock_guard lock(m_mutex);
        if (state == PortState::Unavailable)
            unavailable.push_back({portIndex, std::string(detail)});
    }
    void OnStatusLine(std::size_t, std::string_view) override {}
    void OnProgress(std::size_t, std::uint64_t, std::uint64_t) override {}
    void OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                        const StationTallies&) override {
        const std::lock_guard lock(m_mutex);
        records.emplace_back(portIndex, record);
    }
    void OnRecordFailed(std::size_t, std::string_view) override {}
    void OnStationFinished() override {}

    std::vector<Unavailable> unavailable;
    std::vector<std::pair<std::size_t, UnitRecord>> records;

private:
    std::mutex m_mutex;
};

StationPort PortAt(const fs::path& path) {
    StationPort port;
    port.label = path.string();
    port.address = PortAddress::Device(path.string());
    return port;
}

class StationLineTest : public ::testing::Test {
protected:
    StationConfig WatchOneUnit(std::vector<StationPort> ports) {
        StationConfig config;
        config.imagePath = m_dir.Write("fw.bin", MakeImageBytes(3 * 1024 + 100)).string();
        config.ports = std::move(ports);
        config.watch = true;
        config.unitLimit = 1;
        return config;
    }

    // Runs the station to its end; a run that does not end fails the test instead of hanging.
    void RunToEnd(CUpgradeStation& station, const StationConfig& config) {
        ASSERT_EQ(station.Start(config), StationStart::Started) << station.Problem();
        if (!station.WaitFinishedFor(60s)) {
            station.RequestStop();
            station.Wait();
            FAIL() << "the station did not end";
        }
        station.Wait();
    }

    TempDir m_dir;
    PseudoTerminal m_pty;
    CollectingObserver m_observer;
};

// The device asks once and then waits for the header block, as a receiver that does not repeat
// its 'C' does. The watcher hands the open port to the transfer together with that 'C'; a port
// closed and opened again in between would lose it, and the unit would fail to connect.
TEST_F(StationLineTest, TheRequestThatStartsAUnitIsItsHandshake) {
    ScriptedReceiver device(m_pty, {'C'}, GoodDeviceAnswer);
    CUpgradeStation station(m_observer);
    const StationConfig config = WatchOneUnit({PortAt(m_pty.SlavePath())});
    RunToEnd(station, config);
    const std::vector<LineFrame> frames = device.Stop();

    ASSERT_EQ(m_observer.records.size(), 1u);
    EXPECT_EQ(m_observer.records[0].second.result, UnitResult::Passed)
        << m_observer.records[0].second.status;
    ASSERT_FALSE(frames.empty());
    EXPECT_TRUE(frames.front().IsHeaderOrEnd());
    EXPECT_EQ(PayloadFromFrames(frames), PayloadOf(ReadFileBytes(config.imagePath)));
}

// The window's set-up takes any number for the line speed: a rate no port takes is refused
// before any port opens, as on the command line.
TEST_F(StationLineTest, ALineSpeedNoPortTakesIsRefusedBeforeAPortOpens) {
    CUpgradeStation station(m_observer);
    StationConfig config = WatchOneUnit({PortAt(m_pty.SlavePath())});
    config.baudRate = 100000;
    EXPECT_EQ(station.Start(config), StationStart::BadConfig);
    EXPECT_EQ(station.Problem().find("no serial port here can be set to 100000 bit/s"), 0u)
        << station.Problem();
}

// Two names whose devices are not there at the start (adapters plugged in later) pass the check
// of names, and then turn out to lead to one device. The port that opened it first serves it;
// the other is told so and waits, and never opens the line.
TEST_F(StationLineTest, TwoNamesThatTurnOutToBeOneDeviceAreServedOnce) {
    const fs::path first = m_dir / "first";
    const fs::path second = m_dir / "second";
    fs::create_symlink(m_dir / "adapter-a", first);
    fs::create_symlink(m_dir / "adapter-b", second);
    ScriptedReceiver device(m_pty, {'C'}, GoodDeviceAnswer);

    CUpgradeStation station(m_observer);
    const StationConfig config = WatchOneUnit({PortAt(first), PortAt(second)});
    ASSERT_EQ(station.Start(config), StationStart::Started) << station.Problem();
    // Plugged in: both names now lead to the same terminal.
    fs::create_symlink(m_pty.SlavePath(), m_dir / "adapter-a");
    fs::create_symlink(m_pty.SlavePath(), m_dir / "adapter-b");
    const bool bEnded = station.WaitFinishedFor(60s);
    station.RequestStop();
    station.Wait();
    ASSERT_TRUE(bEnded);
    device.Stop();

    ASSERT_EQ(m_observer.records.size(), 1u);
    const std::size_t server = m_observer.records[0].first;
    EXPECT_EQ(m_observer.records[0].second.result, UnitResult::Passed);
    const std::size_t waiter = 1 - server;
    std::vector<std::string> waiterReasons;
    for (const auto& told : m_observer.unavailable) {
        if (told.portIndex == waiter)
            waiterReasons.push_back(told.reason);
        else
            EXPECT_EQ(told.reason.find("the same device"), std::string::npos) << told.reason;
    }
    // Before the adapters came: not there. Then: the other port's device.
    ASSERT_FALSE(waiterReasons.empty());
    EXPECT_EQ(waiterReasons.back(),
              "the same device as " + config.ports[server].label + ", which serves it");
}

// Names compared at the start lead through the operator's COM mapping and through links whose
// device is not there yet, as far as the links go.
TEST_F(StationLineTest, NamesThatLeadToOneDeviceAreRefusedAtTheStart) {
    const fs::path config = m_dir / "config";
    const fs::path mappingFolder = config / "upgrade-utility" / "ports";
    fs::create_directories(mappingFolder);
    fs::create_symlink(m_pty.SlavePath(), mappingFolder / "COM3");
    fs::create_symlink(m_dir / "later", m_dir / "link");
    fs::create_symlink(m_dir / "link", m_dir / "link-to-link");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::unsetenv("UPGRADE_PORT_DIR");

    StationPort com3;
    com3.label = "COM3";
    com3.address = PortAddress::Com(3);
    struct Case {
        const char* what;
        std::vector<StationPort> ports;
    };
    const Case cases[] = {
        {"a mapped COM number and its device", {com3, PortAt(m_pty.SlavePath())}},
        {"a link to a missing device and that device",
         {PortAt(m_dir / "link"), PortAt(m_dir / "later")}},
        {"two links along one chain", {PortAt(m_dir / "link-to-link"), PortAt(m_dir / "link")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CUpgradeStation station(m_observer);
        StationConfig run = WatchOneUnit(c.ports);
        EXPECT_EQ(station.Start(run), StationStart::BadConfig);
        EXPECT_EQ(station.Problem(), "ports " + c.ports[0].label + " and " + c.ports[1].label +
                                         " lead to the same device");
    }
    ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
