#pragma once

#include <cstdint>
#include <string>

// What the tolerant profile sends again: the header block, a data block (by its count from 1,
// not the number on the line), EOT or the end block.
enum class ResentBlock { Header, Data, Eot, End };

// Why it is sent again: the receiver answered NAK, nothing within the wait, or bytes that are no
// answer (a spoilt reply, noise, an answer that came too late).
enum class ResendReason { Refused, NoAnswer, Garbled };

struct BlockResend {
    ResentBlock block = ResentBlock::Data;
    std::int32_t blockCount = 0; // the data block's count; 0 for the others
    ResendReason reason = ResendReason::Refused;
    int attempt = 1;     // 1 for the first sending again
    int maxAttempts = 1; // how many sendings again the profile allows
    int waitSeconds = 0; // NoAnswer: the wait that ran out
};

// "block 37 refused (NAK), sending it again (2 of 10)", "EOT not answered within 4 s, sending it
// again (1 of 10)": one line for a log, without its line end.
std::string DescribeResend(const BlockResend& resend);

// The block as a status text names it: "Block 37", "The header block", "EOT", "The end block".
std::string ResentBlockName(ResentBlock block, std::int32_t blockCount);
