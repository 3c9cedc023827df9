#pragma once

#include "serial/SerialPort.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeEvents.h"

#include <chrono>
#include <cstdint>
#include <string>

class CFirmwareImage;
class IPayloadCheck;
struct PayloadPatch;

// One upgrade, sending side of YMODEM batch with CRC-16 and 1024-byte blocks: handshake for
// 'C', the header block, the payload in data blocks, EOT and the end block, each answer checked,
// every step told as an event. With the strict replies nothing is ever sent twice: the first
// wrong answer ends the run, and the operator starts again from the handshake. The tolerant
// replies send a refused block again.
class CUpgradeTransfer {
public:
    static constexpr int kHandshakeAttempts = 3;
    static constexpr int kHeaderAckPasses = 4;
    static constexpr std::chrono::milliseconds kHandshakePause{200};
    static constexpr std::chrono::milliseconds kHeaderPause{200};
    static constexpr std::uint32_t kChunkSize = 1024;
    static constexpr std::size_t kBufferSize = 2500;

    CUpgradeTransfer(CFirmwareImage& image, IUpgradeEvents& events);

    // Opens the port the address leads to, runs one upgrade on it and closes it again; every
    // step and the outcome are told to the events. May be called again; nothing carries over
    // between runs.
    void Run(const PortAddress& address);

    // Runs one upgrade on a port that the caller opened and keeps: the line stays in the
    // caller's hands before and after, so no other program can take it in between. The port's
    // reads get the upgrade's kReadTimeout. With requestSeen, the caller has just read the
    // receiver's 'C' off the line, and the handshake takes it as its first answer instead of
    // waiting for the next one; the bytes sent are the same.
    enum class Request { NotSeen, Seen };
    void RunOn(CSerialPort& port, Request request);

    // The device may print text before it asks for the file (U-Boot echoes the command and
    // prints its "Ready for binary" line, whose address may hold a 'C'): the handshake then
    // passes over the text until a 'C' that starts a line and is followed by kHandshakePause of
    // silence (or by more such 'C's), up to kMaxTextBeforeRequest bytes an attempt, instead of
    // taking the text for no answer. Off by default: a device that asks at once puts the same
    // bytes on the line either way, but the window's handshake judges every byte it reads.
    static constexpr int kMaxTextBeforeRequest = 4096;
    void SetTextBeforeRequest(bool bSkip) { m_bSkipTextBeforeRequest = bSkip; }

    // Sends every block and judges its answer by a tolerant profile instead of the strict
    // checks, sending a refused block again; nullptr restores the strict ones. Not owned.
    // The replies tell this transfer's events of every block they send again.
    void SetTolerantReplies(CTolerantReplies* pTolerant);

    // The progress position before data block nBlockCount (counted from 1): the end of that
    // block in the payload, which passes the payload size at the last, short block, where the
    // bar shows full. Computed in 64 bits: near 2 GiB the product outgrows a 32-bit position,
    // and the payload size, the bar's top, stands in for it.
    static std::int32_t ProgressBeforeBlock(std::int32_t nBlockCount, std::int32_t nPayloadSize);

    // Shows every payload chunk to pCheck before it is sent; pCheck may end the run. nullptr (the
    // default) checks nothing. Not owned.
    void SetPayloadCheck(IPayloadCheck* pCheck) { m_pPayloadCheck = pCheck; }
    // Writes pPatch into each chunk as it is sent, after the check has seen the image's own
    // bytes. nullptr (the default) sends the image as it is. Not owned.
    void SetPayloadPatch(const PayloadPatch* pPatch) { m_pPayloadPatch = pPatch; }

    // Whether the transfer waits kHandshakePause after each handshake attempt and kHeaderPause
    // before the header block (the default), or goes on at once. The window's transfer pauses;
    // with the tolerant replies the pauses only cost time. The bytes sent are the same.
    void SetPauses(bool bPauses) { m_bPauses = bPauses; }

    // The line speed for the runs that open their own port; the window keeps
    // CSerialPort::kBaudRate.
    void SetBaudRate(std::uint32_t baudRate) { m_port.SetBaudRate(baudRate); }

    // Any thread: ends the run in progress on the transfer's own port as a hung-up line would, at
    // once, and makes every later such run end the same way until ResetCancel. May be called
    // again while a run ends. A port handed to RunOn is cancelled by its owner.
    void Cancel() { m_port.Cancel(); }
    void ResetCancel() { m_port.ResetCancel(); }

    // Where the current or last run is or ended. Read on the run's thread (its events included).
    using Stage = UpgradeStage;
    Stage CurrentStage() const { return m_stage; }
    // Payload bytes in the data blocks the receiver acknowledged in the current or last run.
    std::uint32_t BytesAcked() const { return m_nBytesAcked; }
    // Blocks sent again in the current or last run: always 0 with the strict replies.
    std::uint32_t BlocksResent() const {
        return m_pTolerant != nullptr ? m_pTolerant->Resends() : 0;
    }

    // How the last run ended, as OnOutcome told it.
    using Outcome = UpgradeOutcome;
    Outcome LastOutcome() const { return m_outcome; }
    // Why the port of the last run did not open (for RunOn, the handed port's last Open); no
    // error when it was open.
    const PortError& PortOpenError() const { return m_portOpenError; }

private:
    bool ImageReady();
    void RunOpened(OpenResult openResult, Request request);
    bool Handshake(Request request);
    bool AwaitRequestAfterText();
    bool SendPayload();
    bool SendDataBlock();
    bool SendEot();
    void EnterStage(Stage stage);
    bool SendEndBlock();
    void Finish(Outcome outcome);
    bool AwaitHeaderAnswer();
    bool Tolerated(CTolerantReplies::Answer answer, ResentBlock block);
    bool Written(std::uint32_t count);
    bool AwaitHeaderAck();
    bool AwaitEotAck();
    bool AwaitBlockAck();
    bool Fail();
    void ReadReply(std::uint32_t count);

    CFirmwareImage* m_pImage;
    IUpgradeEvents* m_pEvents;
    CTolerantReplies* m_pTolerant = nullptr;
    IPayloadCheck* m_pPayloadCheck = nullptr;
    const PayloadPatch* m_pPayloadPatch = nullptr;
    CSerialPort m_port;             // the transfer's own, for Run
    CSerialPort* m_pLine = &m_port; // the port of the run in progress
    PortError m_portOpenError;
    std::uint8_t m_blockBuf[kBufferSize];
    std::uint8_t m_rxBuf[kBufferSize];
    std::int32_t m_nBlockCount = 0;
    bool m_bError = false;
    bool m_bSkipTextBeforeRequest = false;
    bool m_bPauses = true;
    UpgradeRefusal m_refusal; // why the tolerant profile gave up on a block, if it did
    Stage m_stage = Stage::Connect;
    std::uint32_t m_nBytesAcked = 0;
    Outcome m_outcome = Outcome::NotRun;
};
