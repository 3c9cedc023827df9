#include "profile/BuiltinProfiles.h"

#include <array>
#include <utility>

namespace {

constexpr std::string_view kStrict = R"(name = "strict"
replies = "strict"
pauses = true
)";

constexpr std::string_view kTolerant = R"(name = "tolerant"
replies = "tolerant"
pauses = false
)";

// U-Boot's loady answers the header block with ACK alone and its 'C' comes seconds later, which
// only the tolerant checks accept. The load address suits Debian's U-Boot on QEMU's virt machine:
// RAM starts at 0x40000000, and with 128 MiB the payload has room above it below U-Boot, which
// relocates itself to the top of RAM. A key every 0.1 s from the start catches a board whose
// countdown is short or absent; the keys that come after the prompt stand before the command,
// which U-Boot passes over.
constexpr std::string_view kUboot = R"(name = "uboot"
replies = "tolerant"
pauses = false

[variables]
load_address = "0x41000000"

[[before]]
send = " "
every = 0.1
until = "=> "
timeout = 30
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

// The same with the transfer at transfer_baud: "loady ADDR BAUD" says "## Switch baudrate to BAUD
// bps and press ENTER ..." and reads at the new speed; after the transfer it says "## Switch
// baudrate to 115200 bps and press ESC ..." and waits for ESC at the old speed. U-Boot switches
// some 0.1 s after its line; a key sent sooner would reach it at the wrong speed, and it would
// wait for ever.
constexpr std::string_view kUbootFast = R"(name = "uboot-fast"
replies = "tolerant"
pauses = false

[variables]
load_address = "0x41000000"
transfer_baud = "921600"

[[before]]
send = " "
every = 0.1
until = "=> "
timeout = 30
[[before]]
send = "loady ${load_address} ${transfer_baud}\r"
[[before]]
expect = "## Switch baudrate to ${transfer_baud} bps and press ENTER ..."
[[before]]
baud = "${transfer_baud}"
[[before]]
pause = 0.2
[[before]]
send = "\r"

[[after]]
expect = "## Switch baudrate to 115200 bps and press ESC ..."
[[after]]
baud = 115200
[[after]]
pause = 0.2
[[after]]
send = "\u001B"
[[after]]
expect = "=> "
[[after]]
send = "crc32 ${load_address} ${payload_size_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
fail = ["==> "]
verify = true
)";

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kBuiltins = {{
    {"strict", kStrict},
    {"tolerant", kTolerant},
    {"uboot", kUboot},
    {"uboot-fast", kUbootFast},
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
