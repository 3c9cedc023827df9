#include "transfer/UpgradeTransfer.h"

#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "transfer/Blocks.h"
#include "transfer/PayloadCheck.h"
#include "transfer/PayloadPatch.h"
#include "transfer/ReplyScan.h"
#include "transfer/TolerantReplies.h"

#include <cstring>
#include <limits>
#include <thread>

using namespace ymodem;

namespace {

constexpr std::uint32_t kHeaderReplyLength = 10;

} // namespace

CUpgradeTransfer::CUpgradeTransfer(CFirmwareImage& image, IUpgradeEvents& events)
    : m_pImage(&image), m_pEvents(&events), m_blockBuf{}, m_rxBuf{} {}

void CUpgradeTransfer::SetTolerantReplies(CTolerantReplies* pTolerant) {
    m_pTolerant = pTolerant;
    if (m_pTolerant != nullptr)
        m_pTolerant->SetEvents(m_pEvents);
}

void CUpgradeTransfer::Run(const PortAddress& address) {
    m_pLine = &m_port;
    if (!ImageReady())
        return;
    const OpenResult result = m_port.Open(address);
    m_portOpenError = m_port.LastOpenError();
    RunOpened(result, Request::NotSeen);
}

void CUpgradeTransfer::RunOn(CSerialPort& port, Request request) {
    m_pLine = &port;
    m_portOpenError = port.IsOpen() ? PortError{} : port.LastOpenError();
    if (!ImageReady())
        return;
    port.SetReadTimeout(CSerialPort::kReadTimeout);
    RunOpened(port.IsOpen() ? OpenResult::Opened : OpenResult::NotOpened, request);
}

// A nested command could have closed the image under a waiting Upgrade; sending from a closed
// or unjudged image would put a wrong size and no data on the line, so such a run ends before
// the port opens.
bool CUpgradeTransfer::ImageReady() {
    m_bError = false;
    m_refusal = UpgradeRefusal{};
    m_stage = Stage::Connect;
    m_nBytesAcked = 0;
    if (m_pTolerant != nullptr)
        m_pTolerant->Restart();
    if (m_pImage->IsOpen() && m_pImage->CheckHeader())
        return true;
    m_bError = true;
    Finish(Outcome::Failed);
    return false;
}

void CUpgradeTransfer::RunOpened(OpenResult openResult, Request request) {
    if (openResult != OpenResult::Opened) {
        Finish(Outcome::PortNotOpened);
        return;
    }

    EnterStage(Stage::Connect);
    if (!Handshake(request)) {
        Finish(Outcome::ConnectFailed);
        return;
    }
    EnterStage(Stage::Header);

    m_pImage->RewindToPayload();
    if (m_pPayloadCheck != nullptr)
        m_pPayloadCheck->Restart();
    m_nBlockCount = 0;
    if (m_bPauses)
        std::this_thread::sleep_for(kHeaderPause);
    m_pEvents->OnBlockSending(0, 0);

    BuildHeaderBlock(m_pImage->PayloadSize(), m_blockBuf);
    if (AwaitHeaderAnswer()) {
        EnterStage(Stage::Data);
        if (SendPayload() && SendEot()) {
            EnterStage(Stage::End);
            BuildEndBlock(m_blockBuf);
            SendEndBlock();
        }
    }
    Finish(m_bError ? Outcome::Failed : Outcome::Succeeded);
}

void CUpgradeTransfer::EnterStage(Stage stage) {
    m_stage = stage;
    m_pEvents->OnStageEntered(stage);
}

bool CUpgradeTransfer::Handshake(Request request) {
    for (int attempt = 1; attempt <= kHandshakeAttempts; ++attempt) {
        bool bPaused = false;
        if (attempt == 1 && request == Request::Seen) {
            std::memset(m_rxBuf, 0, sizeof m_rxBuf);
            m_rxBuf[0] = CRC_REQUEST;
        } else if (m_bSkipTextBeforeRequest) {
            bPaused = AwaitRequestAfterText();
        } else {
            ReadReply(1);
        }
        if (!bPaused && m_bPauses)
            std::this_thread::sleep_for(kHandshakePause);
        const bool bAnswered = m_rxBuf[0] == CRC_REQUEST;
        m_pEvents->OnHandshakeAttempt(attempt, bAnswered);
        if (bAnswered)
            return true;
    }
    return false;
}

// The device's request is a 'C' it sends on its own: at the start of a line (or of what the
// handshake reads) and followed by the handshake's pause of silence, or by another such 'C'. A
// 'C' inside its text is text: U-Boot echoes the command and prints its load address in
// upper-case hex ("download to 0x4C000000"), and the header block must not go into that. The
// pause after the request is spent listening, so a request costs no more time than before.
// Reads byte by byte, so that nothing after the 'C' is taken from the blocks' answers. Leaves
// 'C' in m_rxBuf and gives true when the request came, else zeros or the last byte of text.
bool CUpgradeTransfer::AwaitRequestAfterText() {
    bool bLineStart = true;
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    for (int nRead = 0; nRead < kMaxTextBeforeRequest; ++nRead) {
        std::uint8_t byte = 0;
        if (m_pLine->ReadAvailable(&byte, 1, CSerialPort::kReadTimeout) == 0)
            return false; // silence for a whole read: this attempt had no answer
        m_rxBuf[0] = byte;
        while (byte == CRC_REQUEST && bLineStart) {
            if (m_pLine->ReadAvailable(&byte, 1, kHandshakePause) == 0) {
                if (!m_pLine->HungUp())
                    return true;
                m_rxBuf[0] = 0;
                return false;
            }
            ++nRead; // a 'C' again stands at the start too; anything else makes the 'C' text
        }
        m_rxBuf[0] = byte == CRC_REQUEST ? 0 : byte;
        bLineStart = byte == '\r' || byte == '\n';
    }
    return false;
}

bool CUpgradeTransfer::SendPayload() {
    for (;;) {
        ++m_nBlockCount;
        m_pEvents->OnBlockSending(m_nBlockCount,
                                  ProgressBeforeBlock(m_nBlockCount, m_pImage->PayloadSize()));
        const std::uint32_t count =
            m_pImage->ReadPayload(m_blockBuf + kBlockDataOffset, kChunkSize);
        if (m_pPayloadCheck != nullptr &&
            !m_pPayloadCheck->Accept(m_blockBuf + kBlockDataOffset, count, count < kChunkSize))
            return Fail();
        if (m_pPayloadPatch != nullptr)
            m_pPayloadPatch->ApplyTo(m_nBytesAcked, m_blockBuf + kBlockDataOffset, count);
        BuildDataBlock(m_nBlockCount, m_blockBuf + kBlockDataOffset, count, m_blockBuf);
        if (!SendDataBlock())
            return false;
        m_nBytesAcked += count;
        const bool bLast = count < kChunkSize; // the short read: the payload has ended
        m_pEvents->OnBlockAcked(m_nBlockCount, m_nBytesAcked, bLast);
        if (bLast)
            return true;
    }
}

std::int32_t CUpgradeTransfer::ProgressBeforeBlock(std::int32_t nBlockCount,
                                                   std::int32_t nPayloadSize) {
    const std::int64_t nBlockEnd = std::int64_t{nBlockCount} * kChunkSize;
    if (nBlockEnd > std::numeric_limits<std::int32_t>::max())
        return nPayloadSize;
    return static_cast<std::int32_t>(nBlockEnd);
}

bool CUpgradeTransfer::SendDataBlock() {
    if (m_pTolerant != nullptr)
        return Tolerated(
            m_pTolerant->SendDataBlock(*m_pLine, m_blockBuf, kDataBlockSize, m_nBlockCount),
            ResentBlock::Data);
    return Written(kDataBlockSize) && AwaitBlockAck();
}

bool CUpgradeTransfer::SendEot() {
    EnterStage(Stage::Eot);
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEot(*m_pLine), ResentBlock::Eot);
    m_blockBuf[0] = EOT;
    return Written(1) && AwaitEotAck();
}

bool CUpgradeTransfer::SendEndBlock() {
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEndBlock(*m_pLine, m_blockBuf, kEndBlockSize),
                         ResentBlock::End);
    return Written(kEndBlockSize) && AwaitBlockAck();
}

bool CUpgradeTransfer::AwaitHeaderAnswer() {
    if (m_pTolerant == nullptr)
        return AwaitHeaderAck();
    return Tolerated(m_pTolerant->SendHeader(*m_pLine, m_blockBuf), ResentBlock::Header);
}

// The tolerant profile's verdict on one block. A failure is told with the outcome, which then
// says too whether the device refused the block to the end or cancelled.
bool CUpgradeTransfer::Tolerated(CTolerantReplies::Answer answer, ResentBlock block) {
    switch (answer) {
    case CTolerantReplies::Answer::Acknowledged:
        return true;
    case CTolerantReplies::Answer::Refused:
        m_refusal = UpgradeRefusal{UpgradeRefusal::Kind::Refused, block,
                                   block == ResentBlock::Data ? m_nBlockCount : 0,
                                   CTolerantReplies::kMaxResends + 1};
        return Fail();
    case CTolerantReplies::Answer::Cancelled:
        m_refusal.kind = UpgradeRefusal::Kind::Cancelled;
        return Fail();
    case CTolerantReplies::Answer::StoppedReading:
        m_refusal.kind = UpgradeRefusal::Kind::StoppedReading;
        return Fail();
    case CTolerantReplies::Answer::Broken:
        break;
    }
    return Fail();
}

void CUpgradeTransfer::Finish(Outcome outcome) {
    m_outcome = outcome;
    UpgradeResult result;
    result.outcome = outcome;
    result.stage = m_stage;
    result.nPayloadSize = m_pImage->IsOpen() ? m_pImage->PayloadSize() : 0;
    result.nBytesAcked = m_nBytesAcked;
    result.refusal = m_refusal;
    m_pEvents->OnOutcome(result);
    // A port handed in stays open: it is its owner's.
    if (m_pLine == &m_port)
        m_port.Close();
    m_pEvents->OnRunEnded();
}

// Writes the first count bytes of the block buffer. A device that stopped reading ends the run
// at once, told as such; a write that failed otherwise leaves the answer missing, which fails
// the run as before.
bool CUpgradeTransfer::Written(std::uint32_t count) {
    if (m_pLine->Write(m_blockBuf, count) != WriteResult::StoppedReading)
        return true;
    m_refusal.kind = UpgradeRefusal::Kind::StoppedReading;
    return Fail();
}

bool CUpgradeTransfer::AwaitHeaderAck() {
    if (!Written(kHeaderBlockSize))
        return false;
    for (int pass = 0; pass < kHeaderAckPasses; ++pass) {
        ReadReply(kHeaderReplyLength);
        switch (ScanHeaderReply(m_rxBuf, kHeaderReplyLength)) {
        case HeaderReply::Accepted:
            return true;
        case HeaderReply::Refused:
            return Fail();
        case HeaderReply::NotYet:
            break;
        }
    }
    return Fail();
}

bool CUpgradeTransfer::AwaitEotAck() {
    ReadReply(1);
    if (m_rxBuf[0] != ACK)
        return Fail();
    ReadReply(1);
    if (m_rxBuf[0] != CRC_REQUEST)
        return Fail();
    return true;
}

bool CUpgradeTransfer::AwaitBlockAck() {
    ReadReply(1);
    if (m_rxBuf[0] != ACK)
        return Fail();
    return true;
}

// The failure is told with the outcome, when the run has unwound to its finish.
bool CUpgradeTransfer::Fail() {
    m_bError = true;
    return false;
}

// A read that times out leaves zeros, which no check accepts, so the count read is not needed.
void CUpgradeTransfer::ReadReply(std::uint32_t count) {
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    m_pLine->Read(m_rxBuf, count);
}
