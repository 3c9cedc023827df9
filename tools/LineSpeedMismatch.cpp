#include "tools/LineSpeedMismatch.h"

namespace {

constexpr std::uint64_t kBitsPerByte = 10; // start bit, eight data bits, stop bit

// The sender's line, bit after bit; time counts in units of 1 / (sentAt * readAt) s, so that a
// bit of the sender lasts readAt units and a bit of the receiver sentAt units, both whole.
class SentBits {
public:
    SentBits(const std::uint8_t* bytes, std::size_t count, std::uint32_t readAt)
        : m_pBytes(bytes), m_nBits(count * kBitsPerByte), m_nBitLength(readAt) {}

    std::uint64_t End() const { return m_nBits * m_nBitLength; } // the line idles (high) after
    bool High(std::uint64_t time) const { return BitAt(time / m_nBitLength); }

    // The first time from `from` on when the line is low; End() when it stays high.
    std::uint64_t NextLow(std::uint64_t from) const {
        if (!High(from))
            return from;
        for (std::uint64_t bit = from / m_nBitLength + 1; bit < m_nBits; ++bit) {
            if (!BitAt(bit))
                return bit * m_nBitLength;
        }
        return End();
    }

private:
    bool BitAt(std::uint64_t bit) const {
        if (bit >= m_nBits)
            return true;
        const std::uint64_t position = bit % kBitsPerByte;
        if (position == 0)
            return false; // start bit
        if (position == kBitsPerByte - 1)
            return true; // stop bit
        return ((m_pBytes[bit / kBitsPerByte] >> (position - 1)) & 1) != 0;
    }

    const std::uint8_t* m_pBytes;
    std::uint64_t m_nBits;
    std::uint64_t m_nBitLength;
};

} // namespace

std::vector<std::uint8_t> ReadAtOtherSpeed(const std::uint8_t* bytes, std::size_t count,
                                           std::uint32_t sentAt, std::uint32_t readAt) {
    std::vector<std::uint8_t> received;
    if (sentAt == 0 || readAt == 0)
        return received;
    const SentBits line(bytes, count, readAt);
    const std::uint64_t bit = sentAt; // one bit time of the receiver
    std::uint64_t time = 0;
    while ((time = line.NextLow(time)) < line.End()) {
        const std::uint64_t start = time;
        time = start + bit / 2;
        if (line.High(time))
            continue; // a glitch, not a start bit
        std::uint8_t byte = 0;
        for (int data = 0; data < 8; ++data) {
            if (line.High(start + bit * static_cast<std::uint64_t>(data + 1) + bit / 2))
                byte |= static_cast<std::uint8_t>(1U << data);
        }
        received.push_back(byte);
        time = start + bit * (kBitsPerByte - 1) + bit / 2; // the middle of the stop bit
    }
    return received;
}
