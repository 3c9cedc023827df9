#pragma once

#include <chrono>

class CSerialPort;

// A receiver profile for bootloaders that answer a little differently from the device the
// window is built for, while the image would still go through: U-Boot's loady answers the
// header block with ACK alone and sends its 'C' some seconds later, and answers EOT with ACK,
// ACK, 'C'; some receivers answer the first EOT with NAK and only the second with ACK.
//
// It still never sends a block twice. The only byte sent again is EOT, once, when the receiver
// asks for it with NAK. The window never uses this profile; the command-line tool does on
// request (--tolerant).
class CTolerantReplies {
public:
    static constexpr std::chrono::seconds kHeaderAckWindow{16}; // as the four strict reads
    static constexpr std::chrono::seconds kRequestWindow{10};   // from ACK to the receiver's 'C'
    static constexpr std::chrono::seconds kEotAckWindow{4};

    // The header block has been written. Skips 0x00 and 'C' until an ACK, then 0x00 and further
    // ACKs until a 'C'. True on that 'C'; false on any other byte or when a window runs out.
    bool AwaitHeaderAnswer(CSerialPort& port);

    // EOT has been written. Takes an ACK, or a NAK once, answered by writing EOT again; then
    // skips 0x00 and further ACKs until a 'C'. True on that 'C', after which the end block must
    // follow at once.
    bool AwaitEotAnswer(CSerialPort& port);
};
