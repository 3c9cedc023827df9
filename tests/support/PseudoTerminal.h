#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// A pseudo-terminal pair standing in for a serial cable in tests. The test holds the master end
// and plays the device; the code under test opens the slave by its path, just as it opens a
// serial port. Both ends are raw, so every byte value passes unchanged.
//
// Linux specifics worth knowing: reading the master while nobody has the slave open gives EIO
// (Receive waits through that); closing the master hangs the slave up, as unplugging a USB
// adapter does. Failures to set the pair up throw std::runtime_error.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The slave's path, e.g. /dev/pts/7: what PortAddress::Device names.
    const std::string& SlavePath() const { return m_slavePath; }

    // The master's descriptor, -1 after CloseMaster.
    int MasterFd() const { return m_nMasterFd; }

    // Creates the symlink <dir>/COM<portNumber> to the slave, so that with UPGRADE_PORT_DIR=dir
    // CSerialPort::Open(PortAddress::Com(portNumber)) opens this pair. Returns the link's path.
    std::filesystem::path LinkAsComPort(const std::filesystem::path& dir, int portNumber) const;

    // Opens the slave once more, without any lock, and keeps it open until the object goes.
    // For reading the terminal settings back with tcgetattr, or for playing a program that
    // holds the port. Returns the descriptor (the same one on later calls).
    int HoldSlaveOpen();

    // The device sends: writes all bytes to the master. False when the master is closed or the
    // write failed.
    bool Send(const std::uint8_t* bytes, std::size_t count);
    bool Send(const std::vector<std::uint8_t>& bytes) { return Send(bytes.data(), bytes.size()); }

    // The device receives: reads from the master until count bytes arrived or timeout ran out,
    // and returns what arrived, in order.
    std::vector<std::uint8_t> Receive(std::size_t count, std::chrono::milliseconds timeout);

    // Unplugs the cable: closes the master, and the slave sees a hang-up. Does nothing when
    // already closed.
    void CloseMaster();

private:
    int m_nMasterFd = -1;
    int m_nSlaveFd = -1;
    std::string m_slavePath;
};
