// Images that are not what they seem, and images that change under upgrade-cli between the
// verdict and the transfer. Every one gets its verdict at once ("File NOT found!" or "Invalid
// File!", before any port is touched), and an image that was judged goes out whole as judged,
// or the upgrade fails: never a success with anything else.
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ByteChecks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>

namespace {

using namespace hardening;

// A port that does not exist: a verdict that came after opening it would read "Cannot open COM
// Port!" instead.
const std::string kNoPort = "/nonexistent/ttyUSB9";

const std::string kNotFound = "File NOT found!\n";
const std::string kInvalid = "Invalid File!\n";

// A hostile path, made in dir; the descriptors it needs held open (a FIFO's writer, a socket)
// go to keep and are closed by the test.
struct HostileCase {
    const char* name;
    std::function<std::string(const TempDir& dir, std::vector<int>& keep)> make;
    std::string verdict;
    int infoExit; // -1: --info is tried elsewhere (CliInfoTests)
    int portExit;
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

std::string SparseImage(const TempDir& dir, off_t size) {
    const auto path = dir.Write("sparse.bin", MakeImageBytes(0));
    if (::truncate(path.c_str(), size) != 0) // no real disk space: only the size changes
        return {};
    return path.string();
}

class HostileImage : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileImage, GetsItsVerdictAtOnceForInfoAndForAnUpgrade) {
    const HostileCase& c = GetParam();
    TempDir dir;
    std::vector<int> keep;
    const std::string path = c.make(dir, keep);
    ASSERT_FALSE(c.verdict.empty());

    std::vector<std::vector<std::string>> modes = {{"--port", kNoPort, path}};
    if (c.infoExit >= 0)
        modes.push_back({"--info", path});
    for (const auto& arguments : modes) {
        ChildProcess cli(UPGRADE_CLI_PATH, arguments);
        const int exitCode = cli.Wait(10s);
        EXPECT_FALSE(cli.Hung()) << arguments[0] << ": blocked";
        EXPECT_LT(cli.WallTime(), 5s) << arguments[0];
        EXPECT_EQ(exitCode, arguments[0] == "--info" ? c.infoExit : c.portExit) << arguments[0];
        EXPECT_EQ(cli.Out().substr(0, c.verdict.size()), c.verdict) << arguments[0];
    }
    for (const int fd : keep)
        ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, HostileImage,
    ::testing::Values(
        HostileCase{"FifoWithoutWriter",
                    [](const TempDir& dir, std::vector<int>&) {
                        const auto path = dir / "fifo";
                        ::mkfifo(path.c_str(), 0600);
                        return path.string();
                    },
                    kNotFound, 2, 2},
        HostileCase{"FifoWithAWriterAndData",
                    [](const TempDir& dir, std::vector<int>& keep) {
                        const auto path = dir / "fifo";
                        ::mkfifo(path.c_str(), 0600);
                        const int writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                        const Bytes image = MakeImageBytes(100);
                        (void)!::write(writer, image.data(), image.size());
                        keep.push_back(writer);
                        return path.string();
                    },
                    kNotFound, 2, 2},
        HostileCase{"Directory",
                    [](const TempDir& dir, std::vector<int>&) { return dir.Path().string(); },
                    kNotFound, -1, 2},
        HostileCase{"DevZero", [](const TempDir&, std::vector<int>&) { return "/dev/zero"; },
                    kNotFound, 2, 2},
        HostileCase{"DevNull", [](const TempDir&, std::vector<int>&) { return "/dev/null"; },
                    kNotFound, 2, 2},
        HostileCase{"SymlinkLoop",
                    [](const TempDir& dir, std::vector<int>&) {
                        std::filesystem::create_symlink(dir / "b", dir / "a");
                        std::filesystem::create_symlink(dir / "a", dir / "b");
                        return (dir / "a").string();
                    },
                    kNotFound, 2, 2},
        HostileCase{"DanglingSymlink",
                    [](const TempDir& dir, std::vector<int>&) {
                        std::filesystem::create_symlink(dir / "gone.bin", dir / "link.bin");
                        return (dir / "link.bin").string();
                    },
                    kNotFound, 2, 2},
        HostileCase{"UnixSocket",
                    [](const TempDir& dir, std::vector<int>& keep) {
                        const auto path = dir / "socket";
                        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                        sockaddr_un address{};
                        address.sun_family = AF_UNIX;
                        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
                        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
                        ::listen(fd, 1);
                        keep.push_back(fd);
                        return path.string();
                    },
                    kNotFound, 2, 2},
        HostileCase{"EmptyPath", [](const TempDir&, std::vector<int>&) { return ""; }, kNotFound, 2,
                    2},
        // A file of the kernel's that calls itself regular and empty, yet has text to read.
        HostileCase{"ProcFile",
                    [](const TempDir&, std::vector<int>&) { return "/proc/self/status"; }, kInvalid,
                    3, 3},
        HostileCase{
            "Sparse3GiB",
            [](const TempDir& dir, std::vector<int>&) { return SparseImage(dir, off_t(3) << 30); },
            kInvalid, 3, 3},
        HostileCase{
            "Sparse2GiB",
            [](const TempDir& dir, std::vector<int>&) { return SparseImage(dir, off_t(1) << 31); },
            kInvalid, 3, 3},
        // The largest image whose size fits: judged valid, so the upgrade gets as far as the
        // port, which does not exist.
        HostileCase{"LargestThatFits",
                    [](const TempDir& dir,
                       std::vector<int>&) { return SparseImage(dir, (off_t(1) << 31) - 1); },
                    "File verified!\n", 0, 4}),
    [](const auto& row) { return std::string(row.param.name); });

// --- an image the operator may not read ---

// The superuser reads any file whatever its mode, so the case is run as an ordinary user.
std::vector<std::string> AsOrdinaryUser() {
    if (::geteuid() != 0)
        return {};
    for (const char* setpriv : {"/usr/bin/setpriv", "/bin/setpriv"}) {
        if (::access(setpriv, X_OK) == 0)
            return {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    return {"missing"};
}

TEST(UnreadableImage, IsNotFound) {
    const std::vector<std::string> prefix = AsOrdinaryUser();
    if (!prefix.empty() && prefix.front() == "missing")
        GTEST_SKIP() << "running as root and setpriv is missing: the superuser reads a file of "
                        "mode 000, so the case cannot be made";
    TempDir dir;
    std::filesystem::permissions(dir.Path(), std::filesystem::perms(0755));
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));
    for (const mode_t mode : {0644, 0000}) {
        ASSERT_EQ(::chmod(image.c_str(), mode), 0);
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"--info", image.string()}, {"--port", kNoPort, image.string()}}) {
            ChildOptions options;
            options.prefix = prefix;
            ChildProcess cli(UPGRADE_CLI_PATH, arguments, options);
            const int exitCode = cli.Wait(10s);
            if (mode == 0644) { // the same user can read it while it may
                EXPECT_EQ(cli.Out().substr(0, 15), "File verified!\n") << cli.Err();
                EXPECT_NE(exitCode, 2);
            } else {
                EXPECT_EQ(cli.Out(), kNotFound) << arguments[0] << cli.Err();
                EXPECT_EQ(exitCode, 2) << arguments[0];
            }
        }
    }
}

// --- the image changes between the verdict and the transfer ---

struct ChangeCase {
    const char* name;
    std::function<void(const std::filesystem::path& image)> change;
    bool sentAsJudged; // else the upgrade must fail
    std::string deviceVerdict;
    friend void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }
};

class ImageChangedAfterVerdict : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ImageChangedAfterVerdict, IsSentAsJudgedOrTheUpgradeFails) {
    const ChangeCase& c = GetParam();
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(5000);
    const auto image = dir.Write("fw.bin", imageBytes);
    // The device asks only a second after the line opens, so the change is made well before
    // the first payload byte is read.
    LinkedDeviceSim device = StartDevice(dir, {"--fault", "delay:handshake:1000"});
    ASSERT_TRUE(device.Ready()) << device.Err();

    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(device.Link().string(), image, false));
    ASSERT_TRUE(cli.WaitForOut("File verified!\n", 10s)) << cli.Out() << cli.Err();
    c.change(image);
    const int exitCode = cli.Wait(kPatience);
    const int deviceExit = device.Wait(kPatience);
    if (c.sentAsJudged) {
        EXPECT_EQ(exitCode, 0) << cli.Out() << cli.Err();
        EXPECT_TRUE(cli.Out().ends_with(kSuccessLine)) << cli.Out();
        EXPECT_EQ(deviceExit, 0) << device.Err();
        EXPECT_TRUE(SameBytes(ReadFileBytes(device.Received()), PayloadOf(imageBytes)));
    } else {
        EXPECT_EQ(exitCode, 6) << cli.Out() << cli.Err();
        EXPECT_TRUE(cli.Out().ends_with(kErrorLine)) << cli.Out();
        EXPECT_EQ(cli.Out().find("successful"), std::string::npos);
        EXPECT_EQ(deviceExit, 1);
    }
    EXPECT_NE(device.LastErrLine().find(c.deviceVerdict), std::string::npos)
        << device.LastErrLine();
}

void Overwrite(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ImageChangedAfterVerdict,
    ::testing::Values(
        ChangeCase{"Renamed",
                   [](const std::filesystem::path& image) {
                       std::filesystem::rename(image, image.parent_path() / "moved.bin");
                   },
                   true, "received 5000 bytes in 5 blocks, intact"},
        ChangeCase{"Deleted",
                   [](const std::filesystem::path& image) { std::filesystem::remove(image); }, true,
                   "received 5000 bytes in 5 blocks, intact"},
        // As build tools and editors save: a new file renamed over the old name.
        ChangeCase{"ReplacedByANewFile",
                   [](const std::filesystem::path& image) {
                       const auto fresh = image.parent_path() / "fresh.bin";
                       Overwrite(fresh, MakeImageBytes(9000, 1, 25, 1, 1));
                       std::filesystem::rename(fresh, image);
                   },
                   true, "received 5000 bytes in 5 blocks, intact"},
        ChangeCase{"PermissionsRemoved",
                   [](const std::filesystem::path& image) { ::chmod(image.c_str(), 0); }, true,
                   "received 5000 bytes in 5 blocks, intact"},
        // Writers that take no lock can still cut the file short or add to it in place; the
        // sender then sends another number of bytes than its header block gave, which a device
        // that checks the size refuses.
        ChangeCase{
            "TruncatedInPlace",
            [](const std::filesystem::path& image) { (void)!::truncate(image.c_str(), 16 + 1500); },
            false, "of 5000 bytes: the image is short"},
        ChangeCase{"GrownInPlace",
                   [](const std::filesystem::path& image) {
                       std::ofstream out(image, std::ios::binary | std::ios::app);
                       out << std::string(3000, 'x');
                   },
                   false, "data block 5: byte 904 is 0x78 where the fill 0x1A should follow"}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
