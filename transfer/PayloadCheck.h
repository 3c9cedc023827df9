#pragma once

#include <cstdint>

// Sees the payload exactly as the transfer read it from the image, chunk by chunk, before each
// chunk goes on the line: a production line checks that every unit gets the bytes that were
// judged at the start, even when the file changes underneath.
class IPayloadCheck {
public:
    virtual ~IPayloadCheck() = default;

    // The payload is about to be read again from its first byte.
    virtual void Restart() = 0;
    // count bytes just read; last is true for the short read that ends the payload. False ends
    // the run as failed ("Error occurs!") before the chunk is sent.
    virtual bool Accept(const std::uint8_t* bytes, std::uint32_t count, bool last) = 0;
};
