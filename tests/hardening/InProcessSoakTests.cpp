// One image and one transfer, as the window keeps them, upgrading again and again against fresh
// device-sim instances with faults drawn from a seed. After every run: success was reported
// exactly when the device has the image intact, the controls end enabled under the caption
// "Upgrade", no descriptor, port or thread is left behind, and the port is free for another
// program at once. Over the whole soak the memory in use stays flat.
//
// UPGRADE_SOAK_SEED replays a seed; UPGRADE_SOAK_IN_PROCESS_RUNS sets the number of runs (make
// soak runs 300).
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/PortClaim.h"
#include "tests/support/RecordingObserver.h"

#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define UPGRADE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UPGRADE_UNDER_ASAN 1
#endif
#endif
#ifdef UPGRADE_UNDER_ASAN
// The sanitizer runtime's count of live heap bytes; GCC ships the runtime without its header.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace hardening;

constexpr int kDefaultRuns = 20;
constexpr int kWarmUpRuns = 3;
// What a flat soak may still gain between the end of the warm-up and its last run.
constexpr long kMemoryToleranceKiB = 1024;

int RunsWanted() {
    const char* text = std::getenv("UPGRADE_SOAK_IN_PROCESS_RUNS");
    const int runs = text != nullptr ? std::atoi(text) : 0;
    return runs > 0 ? runs : kDefaultRuns;
}

std::uint64_t SeedWanted() {
    const char* text = std::getenv("UPGRADE_SOAK_SEED");
    return text != nullptr ? std::strtoull(text, nullptr, 10) : FreshSeed();
}

// The heap in use where the sanitizer's quarantine would make the resident size grow on its own,
// else the resident size.
long MemoryInUseKiB() {
#ifdef UPGRADE_UNDER_ASAN
    return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return OwnResidentKiB();
#endif
}

TEST(InProcessSoak, OneImageUpgradedAgainAndAgainLeavesNothingBehind) {
    const std::uint64_t seed = SeedWanted();
    const int runs = RunsWanted();
    RecordProperty("seed", std::to_string(seed));
    std::printf("in-process soak: seed %llu (replay with UPGRADE_SOAK_SEED=%llu), %d runs\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed), runs);
    SoakPlan plan(seed, SoakPlan::Pace::Quick);

    TempDir dir;
    const std::uint32_t payloadSize = plan.DrawPayloadSize();
    const std::vector<std::uint8_t> imageBytes = MakeImageBytes(payloadSize);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(Utf8ToUtf16(dir.Write("fw.bin", imageBytes).string())));
    image.ReadHeader();
    ASSERT_TRUE(image.CheckHeader());
    RecordingObserver observer;
    CUpgradeTransfer transfer(image, observer.Events());
    CTolerantReplies tolerantReplies;

    const int descriptors = OwnOpenDescriptors();
    const int threads = OwnThreads();
    long memoryAfterWarmUp = 0;
    int successes = 0;
    for (int number = 1; number <= runs; ++number) {
        const SoakRun run = plan.Next(payloadSize);
        SCOPED_TRACE(run.Describe() + " (seed " + std::to_string(seed) + ")");
        const auto received = dir / "received.bin";
        std::vector<std::string> arguments = {"--out", received.string()};
        arguments.insert(arguments.end(), run.deviceArguments.begin(), run.deviceArguments.end());
        {
            DeviceSimProcess device(DEVICE_SIM_PATH, arguments);
            const std::string farEnd = device.FarEnd();
            ASSERT_FALSE(farEnd.empty()) << device.Err();

            observer.events.clear();
            transfer.SetTolerantReplies(run.tolerant ? &tolerantReplies : nullptr);
            transfer.Run(PortAddress::Device(farEnd));
            const bool success = transfer.LastOutcome() == CUpgradeTransfer::Outcome::Succeeded;
            successes += success ? 1 : 0;
            EXPECT_FALSE(OwnDescriptorRefersTo(farEnd)) << "the port is still open";
            EXPECT_EQ(ClaimPort(farEnd, true), "");

            const int deviceExit = device.Wait(kPatience);
            EXPECT_FALSE(device.Hung());
            const bool intact = deviceExit == 0 && ReadFileBytes(received) == PayloadOf(imageBytes);
            EXPECT_EQ(success, intact) << device.LastErrLine();
            EXPECT_EQ(device.Err().find("twice"), std::string::npos) << device.Err();
            EXPECT_EQ(observer.StatusText().ends_with("Upgrade successful!\r\n"), success)
                << observer.StatusText();
            ASSERT_GE(observer.events.size(), 2u);
            EXPECT_EQ(observer.events[observer.events.size() - 2], "enable:1");
            EXPECT_EQ(observer.events.back(), "caption:Upgrade");
        }
        EXPECT_EQ(OwnOpenDescriptors(), descriptors);
        EXPECT_EQ(OwnThreads(), threads);
        if (number == kWarmUpRuns)
            memoryAfterWarmUp = MemoryInUseKiB();
        if (HasFatalFailure())
            return;
    }
    const long memoryAtEnd = MemoryInUseKiB();
    RecordProperty("successes", successes);
    RecordProperty("memory_after_warm_up_kib", static_cast<int>(memoryAfterWarmUp));
    RecordProperty("memory_at_end_kib", static_cast<int>(memoryAtEnd));
    std::printf("in-process soak: %d of %d upgrades succeeded; memory in use %ld KiB after the "
                "warm-up, %ld KiB at the end\n",
                successes, runs, memoryAfterWarmUp, memoryAtEnd);
    if (runs > kWarmUpRuns) {
        EXPECT_LE(memoryAtEnd, memoryAfterWarmUp + kMemoryToleranceKiB);
    }
}

} // namespace
