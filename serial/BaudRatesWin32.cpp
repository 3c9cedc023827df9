// A Windows port takes any rate in its DCB; the driver alone knows which it really sets, so the
// judge here is the range the port accepts at all.
#include "serial/BaudRates.h"

#include "serial/SerialPort.h"

bool IsSettableBaudRate(std::uint32_t rate) {
    return rate >= 1 && rate <= CSerialPort::kMaxBaudRate;
}

std::string BaudRateRefusal(std::uint32_t rate) {
    return "no serial port here can be set to " + std::to_string(rate) +
           " bit/s; the rates are 1 to " + std::to_string(CSerialPort::kMaxBaudRate);
}
