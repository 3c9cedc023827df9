#pragma once

#include <cstdint>

// The answer to the header block, judged one 10-byte read at a time.
enum class HeaderReply {
    Accepted, // ACK followed at once by 'C'
    NotYet,   // no verdict in this read: another read may follow
    Refused,  // a byte that no receiver on the way to ACK 'C' would send
};

// Scans reply[0..count-1] in order. The receiver may repeat its 'C' while it prepares, and some
// pad with zeros, so 0x00 and 'C' before the ACK are passed over. An ACK ends the scan: accepted
// when the byte after it is 'C'. The byte after the last position counts as 0x00, so an ACK in
// the last position never accepts, as the reader's buffer was zeroed beyond the count. Any other
// byte refuses at once.
HeaderReply ScanHeaderReply(const std::uint8_t* reply, std::uint32_t count);
