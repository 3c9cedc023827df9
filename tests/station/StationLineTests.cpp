// The station on real pseudo-terminals, in process: which device a port name leads to, and the
// line from the device's request to the upgrade in the automatic mode.
#include "station/UpgradeStation.h"

#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What the station told, kept for the test to read once the run has ended. A worker tells of
// its unit on its own thread right after the record is on disk, and goes on only when told:
// recordDelay makes every record take that much longer, as on a busy disk.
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
        m_states.emplace_back(state, Clock::now());
        m_stateTold.notify_all();
    }
    void OnStatusLine(std::size_t, std::string_view) override {}
    void OnProgress(std::size_t, std::uint64_t, std::uint64_t) override {}
    void OnUnitFinished(std::size_t portIndex, const UnitRecord& record, const StationTally&,
                        const StationTally&) override {
        {
            const std::lock_guard lock(m_mutex);
            records.emplace_back(portIndex, record);
        }
        std::this_thread::sleep_for(recordDelay);
    }
    void OnRecordFailed(std::size_t, std::string_view) override {}
    void OnStationFinished() override {}

    // Waits up to timeout for the port to be told `state` after it was told `after`; gives when.
    std::optional<Clock::time_point> WaitForStateAfter(PortState after, PortState state,
                                                       std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        std::optional<Clock::time_point> told;
        m_stateTold.wait_for(lock, timeout, [&] {
            bool bAfter = false;
            for (const auto& [seen, time] : m_states) {
                if (bAfter && seen == state) {
                    told = time;
                    return true;
                }
                bAfter = bAfter || seen == after;
            }
            return false;
        });
        return told;
    }

    std::vector<Unavailable> unavailable;
    std::vector<std::pair<std::size_t, UnitRecord>> records;
    std::chrono::milliseconds recordDelay{0};

private:
    std::mutex m_mutex;
    std::condition_variable m_stateTold;
    std::vector<std::pair<PortState, Clock::time_point>> m_states;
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

// Each device is quiet for 3 s after its unit (device-sim's 2 s linger and a gap of 1 s), then
// the next one asks with 'C' once a second. The 2 s of silence after which a device has left
// count from its last byte: a record that takes 1.5 s to write must not push them past the next
// device's first 'C', or that device, asking every second, passes for the last one still
// talking and is never served.
TEST_F(StationLineTest, ASlowRecordDoesNotHideTheGapBeforeTheNextDevice) {
    DeviceSimProcess devices(DEVICE_SIM_PATH,
                             {"--quiet", "--units", "2", "--gap", "1", "--idle-timeout", "15"});
    ASSERT_FALSE(devices.FarEnd().empty()) << devices.Err();
    m_observer.recordDelay = 1500ms;
    CUpgradeStation station(m_observer);
    StationConfig config = WatchOneUnit({PortAt(devices.FarEnd())});
    config.unitLimit = 2;
    RunToEnd(station, config);

    ASSERT_EQ(m_observer.records.size(), 2u) << "the second device was never served";
    for (const auto& [portIndex, record] : m_observer.records)
        EXPECT_EQ(record.result, UnitResult::Passed) << record.unit << ": " << record.status;
    EXPECT_EQ(devices.Wait(), 0) << devices.Err();
}

// A device that pads with 0x00 after its unit is still there: every byte counts, whatever its
// value, and the port waits for the next device only once the line has gone quiet.
TEST_F(StationLineTest, ZeroBytesAfterAUnitAreTheDeviceStillThere) {
    ScriptedReceiver device(m_pty, {'C'}, GoodDeviceAnswer);
    CUpgradeStation station(m_observer);
    StationConfig config = WatchOneUnit({PortAt(m_pty.SlavePath())});
    config.unitLimit = 2; // so that the port waits for its device to leave after the first
    ASSERT_EQ(station.Start(config), StationStart::Started) << station.Problem();
    const auto leaving =
        m_observer.WaitForStateAfter(PortState::Upgrading, PortState::Leaving, 30s);
    Clock::time_point lastZero{};
    for (int sent = 0; leaving && sent < 8; ++sent) { // 3.2 s of zeros, longer than the 2 s
        ASSERT_TRUE(m_pty.Send({0x00}));
        lastZero = Clock::now();
        std::this_thread::sleep_for(400ms);
    }
    const auto waiting = m_observer.WaitForStateAfter(PortState::Leaving, PortState::Waiting, 10s);
    station.RequestStop();
    station.Wait();
    device.Stop();

    ASSERT_TRUE(leaving) << "the unit did not end";
    ASSERT_TRUE(waiting) << "the port never waited for the next device";
    EXPECT_GT(*waiting, lastZero) << "the device was taken for gone while it was still sending";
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
