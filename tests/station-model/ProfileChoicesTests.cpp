// The profile chooser keeps the set-up's profile among its entries: a profile file opened from
// another folder, or since gone, is offered again at the end of the list.
#include "ui/station-model/ProfileChoices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct KeepCase {
    const char* name;
    const char* key;
    std::optional<std::size_t> place;
    std::vector<ProfileChoice> added; // after the offered ones
};

const std::vector<ProfileChoice> kOffered = {{"Strict", "strict"},
                                             {"Tolerant", "tolerant"},
                                             {"U-Boot", "uboot"},
                                             {"jig", "/home/op/profiles/jig.toml"}};

class KeepChosenProfileTest : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepChosenProfileTest, OffersTheChosenProfileOnce) {
    const KeepCase& row = GetParam();
    std::vector<ProfileChoice> choices = kOffered;
    EXPECT_EQ(KeepChosenProfile(choices, row.key), row.place);
    std::vector<ProfileChoice> expected = kOffered;
    expected.insert(expected.end(), row.added.begin(), row.added.end());
    EXPECT_EQ(choices, expected);
    // Kept once: the second time finds it where the first put it.
    EXPECT_EQ(KeepChosenProfile(choices, row.key), row.place);
    EXPECT_EQ(choices, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeepChosenProfileTest,
    testing::Values(KeepCase{"ABuiltin", "uboot", 2, {}},
                    KeepCase{"AFileOfTheProfilesFolder", "/home/op/profiles/jig.toml", 3, {}},
                    KeepCase{"AFileFromElsewhere",
                             "/media/usb/line-b.toml",
                             4,
                             {{"line-b", "/media/usb/line-b.toml"}}},
                    KeepCase{"ANameNotOffered", "line-b", std::nullopt, {}}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
