// Arbitrary reply bytes through the scan of one ten-byte answer to the header block, checked
// against the rule written out the long way: skip 0x00 and 'C'; at the first other byte,
// accept only an ACK directly followed by 'C' within the read; refuse anything but an ACK.
#include "transfer/Blocks.h"
#include "transfer/ReplyScan.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t reply[10] = {}; // the zeroed receive buffer, partly filled by a read
    const std::size_t count = size < 10 ? size : 10;
    for (std::size_t i = 0; i < count; ++i)
        reply[i] = data[i];

    std::size_t first = 0;
    while (first < 10 && (reply[first] == 0x00 || reply[first] == 'C'))
        ++first;
    HeaderReply expected = HeaderReply::NotYet;
    if (first < 10) {
        if (reply[first] != ymodem::ACK)
            expected = HeaderReply::Refused;
        else if (first + 1 < 10 && reply[first + 1] == 'C')
            expected = HeaderReply::Accepted;
    }
    if (ScanHeaderReply(reply, 10) != expected) {
        std::fprintf(stderr, "scan disagrees with the rule\n");
        std::abort();
    }
    return 0;
}
