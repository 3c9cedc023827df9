#include "transfer/UpgradeTransfer.h"

#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "transfer/Blocks.h"
#include "transfer/PayloadCheck.h"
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

void CUpgradeTransfer::Run(const PortAddress& address) {
    m_pLine = &m_port;
    if (!ImageReady())
        return;
    const OpenResult result = m_port.Open(address);
    m_nPortOpenError = m_port.LastOpenError();
    RunOpened(result, Request::NotSeen);
}

void CUpgradeTransfer::RunOn(CSerialPort& port, Request request) {
    m_pLine = &port;
    m_nPortOpenError = 0;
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
        if (attempt == 1 && request == Request::Seen) {
            std::memset(m_rxBuf, 0, sizeof m_rxBuf);
            m_rxBuf[0] = CRC_REQUEST;
        } else if (m_bSkipTextBeforeRequest) {
            AwaitRequestAfterText();
        } else {
            ReadReply(1);
        }
        std::this_thread::sleep_for(kHandshakePause);
        const bool bAnswered = m_rxBuf[0] == CRC_REQUEST;
        m_pEvents->OnHandshakeAttempt(attempt, bAnswered);
        if (bAnswered)
            return true;
    }
    return false;
}

// Reads byte by byte, so that nothing after the 'C' is taken from the blocks' answers. Leaves
// 'C' in m_rxBuf when it came, else zeros or the last byte of text.
bool CUpgradeTransfer::AwaitRequestAfterText() {
    for (int nSkipped = 0; nSkipped < kMaxTextBeforeRequest; ++nSkipped) {
        std::memset(m_rxBuf, 0, sizeof m_rxBuf);
        if (m_pLine->ReadAvailable(m_rxBuf, 1, CSerialPort::kReadTimeout) == 0)
            return false; // silence for a whole read: this attempt had no answer
        if (m_rxBuf[0] == CRC_REQUEST)
            return true;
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
    m_pLine->Write(m_blockBuf, kDataBlockSize);
    return AwaitBlockAck();
}

bool CUpgradeTransfer::SendEot() {
    EnterStage(Stage::Eot);
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEot(*m_pLine), ResentBlock::Eot);
    m_blockBuf[0] = EOT;
    m_pLine->Write(m_blockBuf, 1);
    return AwaitEotAck();
}

bool CUpgradeTransfer::SendEndBlock() {
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEndBlock(*m_pLine, m_blockBuf, kEndBlockSize),
                         ResentBlock::End);
    m_pLine->Write(m_blockBuf, kEndBlockSize);
    return AwaitBlockAck();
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

bool CUpgradeTransfer::AwaitHeaderAck() {
    m_pLine->Write(m_blockBuf, kHeaderBlockSize);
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
