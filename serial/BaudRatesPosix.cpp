// termios sets a line speed only from its own constants: these are the rates a port can take.
#include "serial/BaudRates.h"
#include "serial/SerialPort.h"
#include "serial/TermiosSpeed.h"

#include <iterator>

namespace {

// One accepted rate beside the termios constant that selects it; the constant need not equal the
// number.
struct Rate {
    std::uint32_t bitsPerSecond;
    speed_t speed;
};

// Kept in ascending order: the check below reads the last entry as the fastest, and
// BaudRateRefusal lists the rates as they stand here.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000}};
static_assert(std::end(kRates)[-1].bitsPerSecond == CSerialPort::kMaxBaudRate,
              "the port's top rate is the fastest termios constant");

} // namespace

// Searches the table for an exact match, with no rounding to a near rate: 115200 gives B115200,
// 100000 gives 0. That 0 can mean no match because B0, which hangs up the line, is not in the
// table.
speed_t TermiosSpeed(std::uint32_t baudRate) {
    for (const Rate& rate : kRates) {
        if (rate.bitsPerSecond == baudRate)
            return rate.speed;
    }
    return 0;
}

bool IsSettableBaudRate(std::uint32_t rate) {
    return TermiosSpeed(rate) != 0;
}

std::string BaudRateRefusal(std::uint32_t rate) {
    std::string rates;
    for (const Rate& settable : kRates)
        rates += (rates.empty() ? "" : ", ") + std::to_string(settable.bitsPerSecond);
    return "no serial port here can be set to " + std::to_string(rate) + " bit/s; the rates are " +
           rates;
}
