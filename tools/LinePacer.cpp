#include "tools/LinePacer.h"

#include <algorithm>

CLinePacer::Clock::time_point CLinePacer::Carry(Clock::time_point ready) {
    if (m_nBaudRate == 0) {
        m_lineFree = std::max(ready, m_lineFree);
        return m_lineFree;
    }
    if (m_nRunBytes == 0 || ready > m_lineFree) {
        m_runStart = ready; // the line was idle: a new run starts with this byte
        m_nRunBytes = 0;
    }
    ++m_nRunBytes;
    // baudRate bytes take exactly ten seconds; moving the run's start by whole ten-second steps
    // keeps the products below small enough for 64 bits without losing a nanosecond.
    if (m_nRunBytes > static_cast<std::int64_t>(m_nBaudRate)) {
        m_runStart += std::chrono::seconds(kBitsPerByte);
        m_nRunBytes -= m_nBaudRate;
    }
    const std::int64_t nanoseconds = m_nRunBytes * kBitsPerByte * 1'000'000'000 / m_nBaudRate;
    m_lineFree = m_runStart + std::chrono::nanoseconds(nanoseconds);
    return m_lineFree;
}
