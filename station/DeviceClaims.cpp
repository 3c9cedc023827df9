/*
 * Keeps one map from device to port under one mutex, so that looking up and claiming are a single
 * step. A device has one port and a port at most one device.
 */
#include "station/DeviceClaims.h"

std::size_t CDeviceClaims::Claim(std::size_t portIndex, std::uint64_t deviceNumber) {
    const std::lock_guard lock(m_mutex);
    const auto held = m_holderByDevice.find(deviceNumber);
    if (held != m_holderByDevice.end())
        return held->second;
    // Reached only when the device is free; a refused claim has returned above and leaves the
    // port's old device in place. The map is keyed by device, so the old entry is found by its
    // port: port 0 moving from device 7 to 9 drops 7 first.
    for (auto it = m_holderByDevice.begin(); it != m_holderByDevice.end(); ++it) {
        if (it->second == portIndex) {
            m_holderByDevice.erase(it);
            break;
        }
    }
    m_holderByDevice.emplace(deviceNumber, portIndex);
    return portIndex;
}

std::optional<std::size_t> CDeviceClaims::HolderOtherThan(std::size_t portIndex,
                                                          std::uint64_t deviceNumber) const {
    const std::lock_guard lock(m_mutex);
    const auto held = m_holderByDevice.find(deviceNumber);
    if (held == m_holderByDevice.end() || held->second == portIndex)
        return std::nullopt;
    return held->second;
}

void CDeviceClaims::Release(std::size_t portIndex) {
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_holderByDevice,
                  [portIndex](const auto& entry) { return entry.second == portIndex; });
}
