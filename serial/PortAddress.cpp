/*
 * Turns the operator's text into a COM number or a device path; both factories start from the
 * private default constructor and fill in one side, leaving the other at its default.
 */
#include "serial/PortAddress.h"

PortAddress PortAddress::Com(std::int32_t number) {
    PortAddress address;
    address.m_bCom = true;
    address.m_nComNumber = number;
    return address;
}

PortAddress PortAddress::Device(std::string path) {
    PortAddress address;
    address.m_devicePath = std::move(path);
    return address;
}

std::optional<PortAddress> PortAddress::Parse(std::string_view text) {
    if (text.find('/') != std::string_view::npos)
        return Device(std::string(text));
    // Setting bit 0x20 folds ASCII capitals to lower case. A bare "COM" keeps its three letters
    // and fails the length check below.
    if (text.size() > 3 && (text[0] | 0x20) == 'c' && (text[1] | 0x20) == 'o' &&
        (text[2] | 0x20) == 'm')
        text.remove_prefix(3);
    // At most two digits and no leading zero: "016" or "COM03" is more likely a slip than port 16.
    if (text.empty() || text.size() > 2 || text[0] == '0')
        return std::nullopt;
    std::int32_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < kFirstComPort || number > kLastComPort)
        return std::nullopt;
    return Com(number);
}
