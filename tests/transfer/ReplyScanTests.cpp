/*
 * Checks how a ten-byte read is judged as the answer to the header block. Each row's reply is
 * padded to the full read and scanned once, with no state carried between rows. The rows show 'C's
 * and zeros being passed over until an ACK, NAK or CAN decides the verdict.
 */
#include "transfer/Blocks.h"
#include "transfer/ReplyScan.h"

#include <gtest/gtest.h>

#include <vector>

using namespace ymodem;

namespace {

struct ScanCase {
    const char* name;
    std::vector<std::uint8_t> reply; // padded with zeros to 10 bytes, as the zeroed buffer is
    HeaderReply verdict;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderReplyScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HeaderReplyScan, Judges) {
    std::vector<std::uint8_t> buffer = GetParam().reply;
    buffer.resize(10, 0x00);
    EXPECT_EQ(ScanHeaderReply(buffer.data(), 10), GetParam().verdict);
}

// An ACK counts only with a 'C' right behind it in the same ten bytes: ZeroPadded has the pair in
// the last two places and passes, while an ACK in the tenth place has no successor to look at.
// Once an ACK is met, a NAK behind it gives NotYet, not Refused. The row names become test names,
// so they must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderReplyScan,
    ::testing::Values(ScanCase{"AckC", {ACK, 'C'}, HeaderReply::Accepted},
                      ScanCase{"RepeatedCsFirst", {'C', 'C', ACK, 'C'}, HeaderReply::Accepted},
                      ScanCase{
                          "ZeroPadded", {0, 0, 0, 0, 0, 0, 0, 0, ACK, 'C'}, HeaderReply::Accepted},
                      ScanCase{"AckThenOther", {'C', ACK, NAK}, HeaderReply::NotYet},
                      ScanCase{"AckAlone", {ACK}, HeaderReply::NotYet},
                      ScanCase{"AckInTenthPlace",
                               {'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', 'C', ACK},
                               HeaderReply::NotYet},
                      ScanCase{"Silence", {}, HeaderReply::NotYet},
                      ScanCase{"OnlyCs", {'C', 'C', 'C'}, HeaderReply::NotYet},
                      ScanCase{"NakFirst", {NAK, ACK, 'C'}, HeaderReply::Refused},
                      ScanCase{"CancelAfterC", {'C', CAN}, HeaderReply::Refused},
                      ScanCase{"NoiseAfterAckIgnored", {ACK, 'C', NAK}, HeaderReply::Accepted}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
