#pragma once

#include "transfer/BlockResend.h"

#include <cstdint>

// Where a run is: waiting for the receiver's 'C', on the header block, in the data blocks, on
// EOT, at the end block.
enum class UpgradeStage { Connect, Header, Data, Eot, End };

// How a run ended. NotRun only before the first run.
enum class UpgradeOutcome { NotRun, Succeeded, PortNotOpened, ConnectFailed, Failed };

// Why a run gave up on a block: the receiver refused every sending of it (NAK, silence or a
// garbled answer) or cancelled the transfer, which only the tolerant profile tells; or the
// device stopped reading, so the block could not even be written.
struct UpgradeRefusal {
    enum class Kind { None, Refused, Cancelled, StoppedReading };
    Kind kind = Kind::None;
    ResentBlock block = ResentBlock::Data; // Refused: which block
    std::int32_t nBlockCount = 0;          // Refused, a data block: its count from 1
    int nSendings = 0;                     // Refused: how many times it went on the line
};

// The end of a run as the transfer knows it.
struct UpgradeResult {
    UpgradeOutcome outcome = UpgradeOutcome::NotRun;
    UpgradeStage stage = UpgradeStage::Connect; // where the run ended
    std::int32_t nPayloadSize = 0;              // of the image sent; 0 when no image was ready
    std::uint64_t nBytesAcked = 0;              // payload bytes in acknowledged data blocks
    UpgradeRefusal refusal;                     // Failed under the tolerant profile: why
};

// What happens in an upgrade, told by CUpgradeTransfer as it happens, on the run's thread. Front
// ends turn these into what they show: CUpgradeStatusTexts makes the window's status texts from
// them; a front end that counts bytes or times stages reads the events themselves. Every run
// ends with OnOutcome and then OnRunEnded; the other events come in the order listed.
class IUpgradeEvents {
public:
    virtual ~IUpgradeEvents() = default;

    // The run is in a new stage. Connect: the port is open and the handshake begins (a port that
    // does not open enters no stage). Header: the receiver asked with 'C'. Data: the header block
    // was accepted. Eot: EOT is about to go. End: the end block is about to go.
    virtual void OnStageEntered(UpgradeStage stage) = 0;

    // One wait for the receiver's 'C' has ended, pause included; nAttempt counts from 1.
    virtual void OnHandshakeAttempt(int nAttempt, bool bAnswered) = 0;

    // A block is about to be built and written: nBlock 0 is the header block (after the pause
    // that precedes it), then the data blocks counted from 1. nPayloadEnd is where the data block
    // ends in the payload, nBlock times 1024, held at the payload size once that outgrows a
    // 32-bit position; 0 for the header block.
    virtual void OnBlockSending(std::int32_t nBlock, std::int32_t nPayloadEnd) = 0;

    // The receiver acknowledged data block nBlock. nBytesAcked: payload bytes in all the data
    // blocks acknowledged in this run so far. bLast: the block carried the payload's end.
    virtual void OnBlockAcked(std::int32_t nBlock, std::uint64_t nBytesAcked, bool bLast) = 0;

    // The tolerant replies are about to write a block again (a noisy line, or a receiver that
    // refused it); the strict ones never do. Must return quickly: the transfer waits for it.
    virtual void OnBlockResent(const BlockResend& /*resend*/) {}

    // The run's outcome, told once, as soon as it is known and before the port is closed.
    virtual void OnOutcome(const UpgradeResult& result) = 0;

    // The port is closed (if it was opened); nothing more comes from this run.
    virtual void OnRunEnded() = 0;
};
