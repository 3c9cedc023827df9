#pragma once

#include "transfer/BlockResend.h"
#include "transfer/UpgradeEvents.h"

#include <chrono>
#include <cstdint>

class CSerialPort;

// A receiver profile for bootloaders that answer a little differently from the device the
// window is built for, and for lines that spoil a byte now and then: U-Boot's loady answers the
// header block with ACK alone and sends its 'C' some seconds later, and answers EOT with ACK,
// ACK, 'C'; some receivers answer the first EOT with NAK and only the second with ACK; every
// receiver answers a block whose CRC, number or length came out wrong with NAK and waits for it
// again.
//
// So each block (the header block, a data block, EOT, the end block) is written and then sent
// again, whole and unchanged, when the receiver refuses it with NAK, says nothing within the
// wait, or answers with bytes that are no answer, at most kMaxResends times. A reply is trusted
// only when its answer stands alone: 0x00 (padding, or a read that found nothing) and, before
// the ACK of a block that answers a 'C', that 'C' repeated may come first; any other byte (a spoilt
// answer, a line of noise, which holds an ACK now and then) makes the reply untrusted, and the
// block goes again once the line has fallen quiet. What waits on the line when a block goes
// again is dropped, and the ACK of a block sent more than once must be followed by quiet (or by
// the ACK of the other sending), so that a late answer never counts for the next block. Once a
// block is acknowledged it is never sent again, and the next goes only after that ACK, so a run
// without errors puts exactly the strict profile's bytes on the line. The window never uses this
// profile; the command-line tool does on request (--tolerant).
class CTolerantReplies {
public:
    static constexpr int kMaxResends = 10;                      // 11 sendings of one block
    static constexpr std::chrono::seconds kHeaderAckWindow{16}; // as the four strict reads
    static constexpr std::chrono::seconds kRequestWindow{10};   // from ACK to the receiver's 'C'
    static constexpr std::chrono::seconds kEotAckWindow{4};
    static constexpr std::chrono::seconds kBlockAckWindow{10}; // data blocks and the end block
    // The line is quiet after kQuietMargin plus twice the block's line time without a byte; a
    // line that is not quiet kNoiseWindow past that gap after a stray byte is noise, and the block
    // goes again.
    static constexpr std::chrono::milliseconds kQuietMargin{250};
    static constexpr std::chrono::seconds kNoiseWindow{2};

    // How the sendings of one block ended.
    enum class Answer {
        Acknowledged,   // ACK (and, where one must follow, the receiver's 'C')
        Refused,        // NAK or silence after every sending the profile allows
        Cancelled,      // the receiver sent CAN twice in a row
        Broken,         // the line is gone, or ACK came without the 'C' that must follow it
        StoppedReading, // the device took no more bytes within the write's time limit
    };

    // Told of every block sent again (OnBlockResent); nullptr (the default) tells nobody. The
    // transfer that uses these replies sets its own events here. Not owned.
    void SetEvents(IUpgradeEvents* pEvents) { m_pEvents = pEvents; }

    // The count of sendings again starts from 0 for a new run.
    void Restart() { m_nResends = 0; }
    // Blocks (header, data, EOT, end) sent again since Restart.
    std::uint32_t Resends() const { return m_nResends; }

    // Writes the header block and waits for ACK, skipping 0x00 and 'C' before it, then for the
    // receiver's 'C', skipping 0x00 and further ACKs; other bytes there are taken for that 'C',
    // spoilt on the line, once the line has fallen quiet.
    Answer SendHeader(CSerialPort& port, const std::uint8_t* block);

    // Writes data block blockCount (size bytes) and waits for its ACK.
    Answer SendDataBlock(CSerialPort& port, const std::uint8_t* block, int size,
                         std::int32_t blockCount);

    // Writes EOT and waits for ACK, then for the 'C' after which the end block must follow at
    // once; a receiver may ACK twice first.
    Answer SendEot(CSerialPort& port);

    // Writes the end block and waits for its ACK.
    Answer SendEndBlock(CSerialPort& port, const std::uint8_t* block, int size);

private:
    struct Sending {
        ResentBlock block;
        std::int32_t blockCount;
        const std::uint8_t* bytes;
        int size;
        std::chrono::seconds ackWindow;
        bool requestFollows; // ACK must be followed by the receiver's 'C'
    };
    Answer Send(CSerialPort& port, const Sending& sending);

    IUpgradeEvents* m_pEvents = nullptr;
    std::uint32_t m_nResends = 0;
};
