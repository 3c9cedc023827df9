/*
 * Exercises the lookup of a device profile from one argument: a built-in name first, then a TOML
 * file in a folder, then a path, along with the errors each road gives. Some tests pass a
 * temporary folder straight to FindDeviceProfileIn. Others go through FindDeviceProfile or
 * UserProfileFolder, which depend on XDG_CONFIG_HOME and HOME, so they must build a
 * ScopedEnvironment before the call.
 */
#include "profile/ProfileFolder.h"
#include "profile/ProfileLookup.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace {

// The parent folders are made first because an ofstream does not create them. The stream is a
// temporary, so the file is flushed and closed when the statement ends and the lookup can read it
// at once.
void WriteText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer that
    // getenv gave. A null value unsets the variable, which is a different case from setting it to
    // an empty string.
    ScopedEnvironment(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    // Holds no value if the variable was unset before, so that the destructor unsets it again
    // instead of leaving it empty.
    std::optional<std::string> m_old;
};

TEST(ProfileLookup, BareNamesTryBuiltinsThenTheFolderThenAPath) {
    TempDir dir;
    const std::filesystem::path folder = dir / "profiles";
    WriteText(folder / "mine.toml", "name = \"mine from folder\"\n");
    // A file in the folder does not hide a built-in of the same name.
    WriteText(folder / "uboot.toml", "name = \"not the built-in\"\n");
    const std::string path = (dir / "other.toml").string();
    WriteText(path, "name = \"by path\"\n");

    const std::pair<std::string, const char*> cases[] = {
        {"uboot", "uboot"},
        {"strict", "strict"},
        {"mine", "mine from folder"},
        {path, "by path"},
    };
    for (const auto& [argument, name] : cases) {
        DeviceProfile profile;
        ProfileError error;
        EXPECT_TRUE(FindDeviceProfileIn(argument, folder, profile, error)) << error.Message();
        EXPECT_EQ(profile.name, name) << argument;
    }
}

TEST(ProfileLookup, AnUnknownNameSaysWhereItLooked) {
    TempDir dir;
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(FindDeviceProfileIn("nosuch", dir.Path(), profile, error));
    EXPECT_EQ(error.Message(), "nosuch: no such profile: not a built-in (strict, tolerant, "
                               "uboot, uboot-fast), not in " +
                                   dir.Path().string() + ", not a file");
    // A path to a missing file gives the system's reason, not the list of places searched that a
    // bare name gets.
    EXPECT_FALSE(FindDeviceProfileIn((dir / "nosuch.toml").string(), dir.Path(), profile, error));
    EXPECT_EQ(error.what, "cannot be read: No such file or directory");
}

TEST(ProfileLookup, ErrorsInAFolderFileNameThatFile) {
    TempDir dir;
    WriteText(dir / "bad.toml", "name = \"bad\"\nreplies = \"sometimes\"\n");
    DeviceProfile profile;
    ProfileError error;
    EXPECT_FALSE(FindDeviceProfileIn("bad", dir.Path(), profile, error));
    EXPECT_EQ(error.file, (dir / "bad.toml").string());
    EXPECT_EQ(error.line, 2);
}

TEST(ProfileFolder, FollowsXdgConfigHomeElseHome) {
    {
        ScopedEnvironment config("XDG_CONFIG_HOME", "/etc/xdg-test");
        EXPECT_EQ(UserProfileFolder(), "/etc/xdg-test/upgrade-utility/profiles");
    }
    ScopedEnvironment home("HOME", "/home/operator");
    // Unset, empty and relative values must all fall back to HOME, which stays set around the
    // whole loop.
    const char* const ignored[] = {nullptr, "", "relative/config"};
    for (const char* value : ignored) {
        ScopedEnvironment config("XDG_CONFIG_HOME", value);
        EXPECT_EQ(UserProfileFolder(), "/home/operator/.config/upgrade-utility/profiles");
    }
}

TEST(ProfileFolder, FindDeviceProfileLooksInTheUsersFolder) {
    TempDir dir;
    WriteText(dir / "upgrade-utility" / "profiles" / "desk.toml", "name = \"desk\"\n");
    ScopedEnvironment config("XDG_CONFIG_HOME", dir.Path().c_str());
    DeviceProfile profile;
    ProfileError error;
    EXPECT_TRUE(FindDeviceProfile("desk", profile, error)) << error.Message();
    EXPECT_EQ(profile.name, "desk");
}

} // namespace
