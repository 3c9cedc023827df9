#pragma once

#include "serial/SerialPort.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeObserver.h"

#include <chrono>
#include <cstdint>
#include <string>

class CFirmwareImage;
class IPayloadCheck;

// One upgrade, sending side of YMODEM batch with CRC-16 and 1024-byte blocks: handshake for
// 'C', the header block, the payload in data blocks, EOT and the end block, each answer checked,
// every stage told to the observer. With the strict replies nothing is ever sent twice: the first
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

    CUpgradeTransfer(CFirmwareImage& image, IUpgradeObserver& observer);

    // Runs one upgrade on COM port portNumber (passed to the port unchanged). The outcome is
    // told through the observer only. May be called again; nothing carries over between runs.
    void Run(std::int32_t portNumber);

    // Runs one upgrade on a device named by its native path instead of a COM number.
    void RunOnDevice(const std::string& devicePath);

    // Sends every block and judges its answer by a tolerant profile instead of the strict
    // checks, sending a refused block again; nullptr restores the strict ones. Not owned.
    void SetTolerantReplies(CTolerantReplies* pTolerant) { m_pTolerant = pTolerant; }

    // The progress position before data block nBlockCount (counted from 1): the end of that
    // block in the payload, which passes the payload size at the last, short block, where the
    // bar shows full. Computed in 64 bits: near 2 GiB the product outgrows a 32-bit position,
    // and the payload size, the bar's top, stands in for it.
    static std::int32_t ProgressBeforeBlock(std::int32_t nBlockCount, std::int32_t nPayloadSize);

    // Shows every payload chunk to pCheck before it is sent; pCheck may end the run. nullptr (the
    // default) checks nothing. Not owned.
    void SetPayloadCheck(IPayloadCheck* pCheck) { m_pPayloadCheck = pCheck; }

    // The line speed for the runs that follow; the window keeps CSerialPort::kBaudRate.
    void SetBaudRate(std::uint32_t baudRate) { m_port.SetBaudRate(baudRate); }

    // Any thread: ends the run in progress as a hung-up line would, at once, and makes every
    // later run end the same way until ResetCancel. May be called again while a run ends.
    void Cancel() { m_port.Cancel(); }
    void ResetCancel() { m_port.ResetCancel(); }

    // Where the current or last run is or ended: waiting for 'C', on the header block, in the
    // data blocks, on EOT, at the end block. Read on the run's thread (its observer included).
    enum class Stage { Connect, Header, Data, Eot, End };
    Stage CurrentStage() const { return m_stage; }
    // Payload bytes in the data blocks the receiver acknowledged in the current or last run.
    std::uint32_t BytesAcked() const { return m_nBytesAcked; }
    // Blocks sent again in the current or last run: always 0 with the strict replies.
    std::uint32_t BlocksResent() const {
        return m_pTolerant != nullptr ? m_pTolerant->Resends() : 0;
    }

    // How the last run ended, for the command-line tool's exit code; the operator learns the
    // same from the status texts.
    enum class Outcome { NotRun, Succeeded, PortNotOpened, ConnectFailed, Failed };
    Outcome LastOutcome() const { return m_outcome; }
    // The OS error of a port that did not open in the last run, 0 otherwise.
    int PortOpenError() const { return m_port.LastOpenError(); }

private:
    bool ImageReady();
    void RunOpened(int openResult);
    bool Handshake();
    bool SendPayload();
    bool SendDataBlock();
    bool SendEot();
    bool SendEndBlock();
    void Finish();
    bool AwaitHeaderAnswer();
    bool Tolerated(CTolerantReplies::Answer answer, ResentBlock block);
    bool AwaitHeaderAck();
    bool AwaitEotAck();
    bool AwaitBlockAck();
    bool Fail();
    void ReadReply(std::uint32_t count);

    CFirmwareImage* m_pImage;
    IUpgradeObserver* m_pObserver;
    CTolerantReplies* m_pTolerant = nullptr;
    IPayloadCheck* m_pPayloadCheck = nullptr;
    CSerialPort m_port;
    std::uint8_t m_blockBuf[kBufferSize];
    std::uint8_t m_rxBuf[kBufferSize];
    std::int32_t m_nBlockCount = 0;
    bool m_bError = false;
    Stage m_stage = Stage::Connect;
    std::uint32_t m_nBytesAcked = 0;
    Outcome m_outcome = Outcome::NotRun;
};
