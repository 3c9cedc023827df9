/*
 * Judges one read in a single pass, keeping nothing between calls.
 */
#include "transfer/ReplyScan.h"

#include "transfer/Blocks.h"

using namespace ymodem;

HeaderReply ScanHeaderReply(const std::uint8_t* reply, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t byte = reply[i];
        if (byte == 0x00 || byte == CRC_REQUEST)
            continue;
        if (byte != ACK)
            return HeaderReply::Refused;
        // Only the very next byte counts: ACK, 0x00, 'C' gives NotYet. The bound is tested before
        // that byte is read.
        const bool followedByC = i + 1 < count && reply[i + 1] == CRC_REQUEST;
        return followedByC ? HeaderReply::Accepted : HeaderReply::NotYet;
    }
    return HeaderReply::NotYet;
}
