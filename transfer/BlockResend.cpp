/*
 * Puts a block sent again into words: one wording for a log line, one, capitalised, for a status
 * text. Nothing is stored; each text follows from the arguments alone.
 */
#include "transfer/BlockResend.h"

namespace {

std::string LowerName(ResentBlock block, std::int32_t blockCount) {
    switch (block) {
    case ResentBlock::Header:
        return "header block";
    case ResentBlock::Data:
        return "block " + std::to_string(blockCount);
    case ResentBlock::Eot:
        return "EOT";
    case ResentBlock::End:
        return "end block";
    }
    return "block";
}

} // namespace

std::string DescribeResend(const BlockResend& resend) {
    // Each reason brings its own leading space, so a value outside the enumerators leaves this
    // empty and the sentence still joins: "block 37, sending it again (2 of 10)".
    std::string why;
    switch (resend.reason) {
    case ResendReason::Refused:
        why = " refused (NAK)";
        break;
    case ResendReason::NoAnswer:
        why = " not answered within " + std::to_string(resend.waitSeconds) + " s";
        break;
    case ResendReason::Garbled:
        why = " answered with stray bytes";
        break;
    }
    return LowerName(resend.block, resend.blockCount) + why + ", sending it again (" +
           std::to_string(resend.attempt) + " of " + std::to_string(resend.maxAttempts) + ")";
}

std::string ResentBlockName(ResentBlock block, std::int32_t blockCount) {
    switch (block) {
    case ResentBlock::Header:
        return "The header block";
    case ResentBlock::Data:
        return "Block " + std::to_string(blockCount);
    case ResentBlock::Eot:
        return "EOT";
    case ResentBlock::End:
        return "The end block";
    }
    // Reached only by a value that is none of the enumerators.
    return "A block";
}
