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

constexpr std::u16string_view kCannotOpenPort = u"Cannot open COM Port!\r\n";
constexpr std::u16string_view kConnecting = u"Connecting....";
constexpr std::u16string_view kConnectFailed = u"Connect failed.\r\n";
constexpr std::u16string_view kConnected = u" Connected.\r\nInitializing....";
constexpr std::u16string_view kHeaderComplete = u" Complete.\r\nUpgrading....\r\n";
constexpr std::u16string_view kErrorOccurs = u"Error occurs!\r\n";
constexpr std::u16string_view kUpgradeSuccessful = u"Upgrade successful!\r\n";
constexpr std::u16string_view kDeviceCancelled = u"The device cancelled the transfer.\r\n";

constexpr std::u16string_view kCaptionConnecting = u"Connecting";
constexpr std::u16string_view kCaptionUpgrading = u"Upgrading";
constexpr std::u16string_view kCaptionUpgrade = u"Upgrade";

constexpr std::uint32_t kHeaderReplyLength = 10;

} // namespace

CUpgradeTransfer::CUpgradeTransfer(CFirmwareImage& image, IUpgradeObserver& observer)
    : m_pImage(&image), m_pObserver(&observer), m_blockBuf{}, m_rxBuf{} {}

void CUpgradeTransfer::Run(std::int32_t portNumber) {
    if (ImageReady())
        RunOpened(m_port.Open(portNumber));
}

void CUpgradeTransfer::RunOnDevice(const std::string& devicePath) {
    if (ImageReady())
        RunOpened(m_port.OpenDevice(devicePath.c_str()));
}

// A nested command could have closed the image under a waiting Upgrade; sending from a closed
// or unjudged image would put a wrong size and no data on the line, so such a run ends before
// the port opens.
bool CUpgradeTransfer::ImageReady() {
    m_bError = false;
    m_stage = Stage::Connect;
    m_nBytesAcked = 0;
    if (m_pTolerant != nullptr)
        m_pTolerant->Restart();
    if (m_pImage->IsOpen() && m_pImage->CheckHeader())
        return true;
    m_pObserver->AppendStatusText(kErrorOccurs);
    m_bError = true;
    m_outcome = Outcome::Failed;
    m_pObserver->EnableControls(true);
    m_pObserver->SetActionCaption(kCaptionUpgrade);
    return false;
}

void CUpgradeTransfer::RunOpened(int openResult) {
    if (openResult != CSerialPort::kOpened) {
        m_pObserver->SetStatusText(kCannotOpenPort);
        m_outcome = Outcome::PortNotOpened;
        Finish();
        return;
    }

    m_pObserver->AppendStatusText(kConnecting);
    m_pObserver->SetActionCaption(kCaptionConnecting);
    m_pObserver->EnableControls(false);

    if (!Handshake()) {
        m_pObserver->AppendStatusText(kConnectFailed);
        m_outcome = Outcome::ConnectFailed;
        Finish();
        return;
    }
    m_pObserver->AppendStatusText(kConnected);
    m_stage = Stage::Header;

    m_pImage->RewindToPayload();
    if (m_pPayloadCheck != nullptr)
        m_pPayloadCheck->Restart();
    m_nBlockCount = 0;
    m_pObserver->SetProgressPos(0);
    std::this_thread::sleep_for(kHeaderPause);
    m_pObserver->PumpOneMessage();

    BuildHeaderBlock(m_pImage->PayloadSize(), m_blockBuf);
    if (AwaitHeaderAnswer()) {
        m_pObserver->AppendStatusText(kHeaderComplete);
        m_pObserver->SetActionCaption(kCaptionUpgrading);
        m_stage = Stage::Data;
        if (SendPayload() && SendEot()) {
            m_stage = Stage::End;
            BuildEndBlock(m_blockBuf);
            SendEndBlock();
            if (!m_bError) {
                m_pObserver->SetProgressPos(m_pImage->PayloadSize());
                m_pObserver->AppendStatusText(kUpgradeSuccessful);
            }
        }
    }
    m_outcome = m_bError ? Outcome::Failed : Outcome::Succeeded;
    Finish();
}

bool CUpgradeTransfer::Handshake() {
    for (int attempt = 0; attempt < kHandshakeAttempts; ++attempt) {
        ReadReply(1);
        std::this_thread::sleep_for(kHandshakePause);
        m_pObserver->PumpOneMessage();
        if (m_rxBuf[0] == CRC_REQUEST)
            return true;
    }
    return false;
}

bool CUpgradeTransfer::SendPayload() {
    for (;;) {
        ++m_nBlockCount;
        m_pObserver->SetProgressPos(ProgressBeforeBlock(m_nBlockCount, m_pImage->PayloadSize()));
        m_pObserver->InvalidateProgress();
        const std::uint32_t count =
            m_pImage->ReadPayload(m_blockBuf + kBlockDataOffset, kChunkSize);
        if (m_pPayloadCheck != nullptr &&
            !m_pPayloadCheck->Accept(m_blockBuf + kBlockDataOffset, count, count < kChunkSize))
            return Fail();
        BuildDataBlock(m_nBlockCount, m_blockBuf + kBlockDataOffset, count, m_blockBuf);
        if (!SendDataBlock())
            return false;
        m_nBytesAcked += count;
        if (count < kChunkSize)
            return true; // the short read: the payload has ended
        m_pObserver->PumpOneMessage();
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
            m_pTolerant->SendDataBlock(m_port, m_blockBuf, kDataBlockSize, m_nBlockCount),
            ResentBlock::Data);
    m_port.Write(m_blockBuf, kDataBlockSize);
    return AwaitBlockAck();
}

bool CUpgradeTransfer::SendEot() {
    m_stage = Stage::Eot;
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEot(m_port), ResentBlock::Eot);
    m_blockBuf[0] = EOT;
    m_port.Write(m_blockBuf, 1);
    return AwaitEotAck();
}

bool CUpgradeTransfer::SendEndBlock() {
    if (m_pTolerant != nullptr)
        return Tolerated(m_pTolerant->SendEndBlock(m_port, m_blockBuf, kEndBlockSize),
                         ResentBlock::End);
    m_port.Write(m_blockBuf, kEndBlockSize);
    return AwaitBlockAck();
}

bool CUpgradeTransfer::AwaitHeaderAnswer() {
    if (m_pTolerant == nullptr)
        return AwaitHeaderAck();
    return Tolerated(m_pTolerant->SendHeader(m_port, m_blockBuf), ResentBlock::Header);
}

// The tolerant profile's verdict on one block. A failure says "Error occurs!" as every failure
// does; when the device refused the block to the end or cancelled, a line saying so follows.
bool CUpgradeTransfer::Tolerated(CTolerantReplies::Answer answer, ResentBlock block) {
    switch (answer) {
    case CTolerantReplies::Answer::Acknowledged:
        return true;
    case CTolerantReplies::Answer::Refused:
        Fail();
        m_pObserver->AppendStatusText(
            Utf8ToUtf16(ResentBlockName(block, m_nBlockCount) + " was refused " +
                        std::to_string(CTolerantReplies::kMaxResends + 1) + " times.\r\n"));
        return false;
    case CTolerantReplies::Answer::Cancelled:
        Fail();
        m_pObserver->AppendStatusText(kDeviceCancelled);
        return false;
    case CTolerantReplies::Answer::Broken:
        break;
    }
    return Fail();
}

void CUpgradeTransfer::Finish() {
    m_port.Close();
    m_pObserver->EnableControls(true);
    m_pObserver->SetActionCaption(kCaptionUpgrade);
}

bool CUpgradeTransfer::AwaitHeaderAck() {
    m_port.Write(m_blockBuf, kHeaderBlockSize);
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

bool CUpgradeTransfer::Fail() {
    m_pObserver->AppendStatusText(kErrorOccurs);
    m_bError = true;
    return false;
}

// A read that times out leaves zeros, which no check accepts, so the count read is not needed.
void CUpgradeTransfer::ReadReply(std::uint32_t count) {
    std::memset(m_rxBuf, 0, sizeof m_rxBuf);
    m_port.Read(m_rxBuf, count);
}
