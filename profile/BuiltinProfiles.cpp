#include "profile/BuiltinProfiles.h"

#include <array>
#include <utility>

namespace {

constexpr std::string_view kStrict = R"(name = "strict"
replies = "strict"
)";

constexpr std::string_view kTolerant = R"(name = "tolerant"
replies = "tolerant"
)";

// U-Boot's loady answers the header block with ACK alone and its 'C' comes seconds later, which
// only the tolerant checks accept. The load address suits Debian's U-Boot on QEMU's virt machine:
// RAM starts at 0x40000000, and with 128 MiB the payload has room above it below U-Boot, which
// relocates itself to the top of RAM.
constexpr std::string_view kUboot = R"(name = "uboot"
replies = "tolerant"

[variables]
load_address = "0x41000000"

[[before]]
expect = "Hit any key to stop autoboot"
timeout = 30
[[before]]
send = " "
[[before]]
expect = "=> "
[[before]]
send = "loady ${load_address}\r"

[[after]]
expect = "=> "
[[after]]
send = "crc32 ${load_address} ${payload_size_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
fail = ["==> "]
verify = true
)";

constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kBuiltins = {{
    {"strict", kStrict},
    {"tolerant", kTolerant},
    {"uboot", kUboot},
}};

} // namespace

const std::vector<std::string_view>& BuiltinProfileNames() {
    static const std::vector<std::string_view> kNames = [] {
        std::vector<std::string_view> names;
        for (const auto& [name, text] : kBuiltins) {
            names.push_back(name);
        }
        return names;
    }();
    return kNames;
}

std::optional<std::string_view> BuiltinProfileText(std::string_view name) {
    for (const auto& [builtinName, text] : kBuiltins) {
        if (builtinName == name) {
            return text;
        }
    }
    return std::nullopt;
}

std::optional<DeviceProfile> BuiltinProfile(std::string_view name) {
    const std::optional<std::string_view> text = BuiltinProfileText(name);
    if (!text)
        return std::nullopt;
    DeviceProfile profile;
    ProfileError error;
    if (!ParseDeviceProfile(*text, std::string(name), profile, error))
        return std::nullopt; // the built-ins' own tests keep this from happening
    return profile;
}

const DeviceProfile& StrictProfile() {
    static const DeviceProfile kProfile = *BuiltinProfile("strict");
    return kProfile;
}
