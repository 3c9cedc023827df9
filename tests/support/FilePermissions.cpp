#include "tests/support/FilePermissions.h"

#include <cstdint>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

// The calling thread's sets; glibc has no wrapper, and libcap is not needed for two bits.
struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

Capabilities ThreadCapabilities() {
    Capabilities caps;
    if (::syscall(SYS_capget, &caps.header, caps.data) != 0)
        throw std::runtime_error("capget failed");
    return caps;
}

// The overrides stay in the permitted set, so the thread may raise them again.
void SetEffective(std::uint32_t effective) {
    Capabilities caps = ThreadCapabilities();
    caps.data[0].effective = effective;
    if (::syscall(SYS_capset, &caps.header, caps.data) != 0)
        throw std::runtime_error("capset failed");
}

} // namespace

void RunWhereFilePermissionsHold(const std::function<void()>& body) {
    const std::uint32_t saved = ThreadCapabilities().data[0].effective;
    SetEffective(saved & ~kOverrides);
    try {
        body();
    } catch (...) {
        SetEffective(saved);
        throw;
    }
    SetEffective(saved);
}
