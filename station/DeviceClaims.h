#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

// Which port of the station serves which device, by device number. Names are compared before a
// run starts, but a name whose device is not there yet (an adapter plugged in later) can turn out
// to lead to the same device as another port's; every open in the automatic mode asks here, so
// that such a port waits instead of taking the line from the one that had it first.
//
// Thread-safe: the workers ask from their own threads.
class CDeviceClaims {
public:
    // Claims the device for portIndex, dropping any device it claimed before. Gives the port that
    // claimed it first, or portIndex itself when the device is now this port's.
    std::size_t Claim(std::size_t portIndex, std::uint64_t deviceNumber);

    // The port that holds the device, if one other than portIndex does.
    std::optional<std::size_t> HolderOtherThan(std::size_t portIndex,
                                               std::uint64_t deviceNumber) const;

    // The port ends: its device is free for the others.
    void Release(std::size_t portIndex);

private:
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::size_t> m_holderByDevice;
};
