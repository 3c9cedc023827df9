// win32-checks.exe: the Win32 halves of the image file, of CSerialPort and of the command-line
// tool, checked from inside Windows. The Linux side of the tests (WineTests.cpp) runs it under
// Wine, holds the pseudo-terminal behind COM1 and COM16, and answers the commands of WineLink.h
// as the device would. Reports as CheckReport.h says; Wine starts slowly, so all checks share
// one run.
#include "cli/Platform.h"
#include "image/FirmwareImage.h"
#include "serial/ComDeviceNameWin32.h"
#include "serial/SerialPort.h"
#include "tests/support/Bytes.h"
#include "tests/windows/CheckReport.h"
#include "tests/windows/WineLink.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

namespace {

using CheckReport::Check;
using CheckReport::IsWine;
using CheckReport::Skip;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wide margins: they tell a read that waited out its time-out from one that came back at
// once, not how fast the machine is.
constexpr auto kPromptly = 2000ms;
constexpr auto kReadTimeoutFloor = 3800ms;
constexpr auto kReadTimeoutCeiling = 15000ms;

constexpr std::uint8_t kUntouched = 0xEE;

long long Milliseconds(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::string Narrow(const char16_t* text) {
    return CheckReport::Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(text)));
}

// The name Open gives Windows for COM port n.
std::u16string ComDeviceName(std::int32_t portNumber) {
    char16_t name[kComDeviceNameUnits];
    FormatComDeviceName(portNumber, name);
    return name;
}

void SendText(CSerialPort& port, const std::string& text) {
    port.Write(reinterpret_cast<const std::uint8_t*>(text.data()),
               static_cast<std::uint32_t>(text.size()));
}

// The peer sends the bytes straight back; one Write for the command and the bytes together,
// one Read for the answer.
std::vector<std::uint8_t> EchoThrough(CSerialPort& port, const std::vector<std::uint8_t>& bytes) {
    const std::string command = WineLink::kEcho + std::to_string(bytes.size()) + "\n";
    std::vector<std::uint8_t> message(command.begin(), command.end());
    message.insert(message.end(), bytes.begin(), bytes.end());
    port.Write(message.data(), static_cast<std::uint32_t>(message.size()));
    std::vector<std::uint8_t> answer(bytes.size(), kUntouched);
    port.Read(answer.data(), static_cast<std::uint32_t>(answer.size()));
    return answer;
}

// Another program's attempt at the file while the image holds it, as CreateFileW reports it.
DWORD TryOpen(const std::wstring& path, DWORD dwAccess) {
    const HANDLE hFile = ::CreateFileW(path.c_str(), dwAccess,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return ::GetLastError();
    ::CloseHandle(hFile);
    return ERROR_SUCCESS;
}

std::u16string ToU16(const std::wstring& text) {
    return std::u16string(text.begin(), text.end());
}

void CheckImageFile() {
    wchar_t szDir[MAX_PATH];
    ::GetTempPathW(MAX_PATH, szDir);
    const std::wstring path = std::wstring(szDir) + L"win32-checks-image.bin";
    const std::wstring renamed = path + L".renamed";
    {
        // A header with version 24-06-30 and a 1500-byte payload.
        std::vector<std::uint8_t> bytes(16 + 1500, 0x5A);
        const std::uint8_t kHeader[5] = {kImageSignature, 1, 24, 6, 30};
        std::memcpy(bytes.data(), kHeader, sizeof kHeader);
        std::memset(bytes.data() + 5, 0, 11);
        const HANDLE hFile = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD dwWritten = 0;
        const bool bWritten = hFile != INVALID_HANDLE_VALUE &&
                              ::WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()),
                                          &dwWritten, nullptr) &&
                              dwWritten == bytes.size();
        if (hFile != INVALID_HANDLE_VALUE)
            ::CloseHandle(hFile);
        Check(bWritten, "the image file is written", "error %lu",
              static_cast<unsigned long>(::GetLastError()));
    }

    CFirmwareImage image;
    const bool bOpened = image.Open(ToU16(path));
    Check(bOpened, "the image opens by its Windows path");
    if (!bOpened)
        return;
    image.ReadHeader();
    Check(image.CheckHeader() && image.VersionNumber() == 240630 && image.PayloadSize() == 1500,
          "the header is read through the Windows stream", "version %d, payload %ld",
          image.VersionNumber(), static_cast<long>(image.PayloadSize()));

    // Read sharing only: other readers are let in, writers, renames and deletes are not.
    Check(TryOpen(path, GENERIC_READ) == ERROR_SUCCESS, "another program may read the open image");
    const DWORD dwWrite = TryOpen(path, GENERIC_WRITE);
    Check(dwWrite == ERROR_SHARING_VIOLATION, "no other program may write the open image",
          "error %lu", static_cast<unsigned long>(dwWrite));
    const BOOL bRenamed = ::MoveFileW(path.c_str(), renamed.c_str());
    if (bRenamed)
        ::MoveFileW(renamed.c_str(), path.c_str());
    Check(!bRenamed, "the open image cannot be renamed");
    const BOOL bDeleted = ::DeleteFileW(path.c_str());
    Check(!bDeleted, "the open image cannot be deleted");

    image.Close();
    Check(TryOpen(path, GENERIC_WRITE) == ERROR_SUCCESS && ::DeleteFileW(path.c_str()),
          "a closed image is free again");

    // Only a file on a disk is an image: a device would read the console or the line.
    for (const wchar_t* device : {L"NUL", L"CON", L"\\\\.\\NUL"}) {
        CFirmwareImage notAnImage;
        const bool bDeviceOpened = notAnImage.Open(ToU16(device));
        char szName[32] = {};
        for (std::size_t i = 0; device[i] != L'\0' && i + 1 < sizeof szName; ++i)
            szName[i] = static_cast<char>(device[i]);
        Check(!bDeviceOpened && !notAnImage.IsOpen(), "a device name does not open as an image",
              "%s opened", szName);
    }
}

void CheckOpenedPort() {
    CSerialPort port;
    const OpenResult nResult = port.Open(PortAddress::Com(WineLink::kPeerPort));
    Check(nResult == OpenResult::Opened, "COM1 opens", "Open gave %d, error %d",
          static_cast<int>(nResult), port.LastOpenError().osCode);
    if (nResult != OpenResult::Opened)
        return;
    Check(Narrow(ComDeviceName(WineLink::kPeerPort).c_str()) == "\\\\.\\COM1",
          "the name is \\\\.\\COM1", "name %s",
          Narrow(ComDeviceName(WineLink::kPeerPort).c_str()).c_str());
    Check(!port.HungUp(), "a working line is not taken for hung up");

    // The peer reads the line settings back from the terminal itself.
    SendText(port, WineLink::kSettings);
    char answer[5] = {};
    port.Read(reinterpret_cast<std::uint8_t*>(answer), 4);
    Check(std::strcmp(answer, WineLink::kSettingsGood) == 0,
          "the line runs at 115200 bit/s, 8N1, raw, no flow control", "peer answered \"%s\"",
          answer);

    // A profile's baud step switches the open port between steps (SetCommState), and back.
    Check(port.ChangeBaudRate(WineLink::kChangedSpeed) &&
              port.BaudRate() == WineLink::kChangedSpeed,
          "the open port switches to 921600 bit/s", "BaudRate() is %u",
          static_cast<unsigned>(port.BaudRate()));
    SendText(port, WineLink::kSpeed);
    char speedAnswer[5] = {};
    port.Read(reinterpret_cast<std::uint8_t*>(speedAnswer), 4);
    Check(std::strcmp(speedAnswer, WineLink::kSettingsGood) == 0,
          "the terminal runs at 921600 bit/s after the switch", "peer answered \"%s\"",
          speedAnswer);
    Check(port.ChangeBaudRate(115200), "the open port switches back to 115200 bit/s", "%s",
          "refused");

    std::vector<std::uint8_t> allValues(256);
    for (int i = 0; i < 256; ++i)
        allValues[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const auto echoed = EchoThrough(port, allValues);
    Check(echoed == allValues, "all 256 byte values pass unchanged both ways",
          "first difference at %zu", FirstDifference(echoed, allValues));

    // More than the 1024-byte output queue in one Write.
    const auto block = Pattern(1029);
    const auto echoedBlock = EchoThrough(port, block);
    Check(echoedBlock == block, "a 1029-byte write arrives whole", "first difference at %zu",
          FirstDifference(echoedBlock, block));

    {
        // A device that stops reading: a write ends at its limit instead of waiting for ever.
        SendText(port, WineLink::kHold);
        ::Sleep(500);
        const auto stalled = Pattern(1029);
        WriteResult result = WriteResult::Written;
        auto elapsed = Clock::duration::zero();
        for (int i = 0; i < 200 && result == WriteResult::Written; ++i) {
            const auto start = Clock::now();
            result = port.Write(stalled.data(), static_cast<std::uint32_t>(stalled.size()));
            elapsed = Clock::now() - start;
        }
        const auto limit = port.WriteLimit(static_cast<std::uint32_t>(stalled.size()));
        Check(result == WriteResult::StoppedReading && elapsed < limit + kPromptly,
              "a write to a device that stopped reading ends at its limit",
              "result %d after %lld ms", static_cast<int>(result), Milliseconds(elapsed));
        ::Sleep(WineLink::kHoldSeconds * 1000); // the peer drops what came and reads again
        port.DiscardInput();
    }
    {
        SendText(port, WineLink::kSendOne);
        ::Sleep(500); // the byte is waiting before the read begins
        std::uint8_t byte = kUntouched;
        const auto start = Clock::now();
        port.Read(&byte, 1);
        const auto elapsed = Clock::now() - start;
        Check(byte == WineLink::kOneByte && elapsed < kPromptly,
              "a read of 1 byte returns at once with the byte already waiting",
              "byte 0x%02X after %lld ms", byte, Milliseconds(elapsed));
    }
    {
        SendText(port, WineLink::kSendThree);
        std::uint8_t buffer[10];
        std::memset(buffer, kUntouched, sizeof buffer);
        const auto start = Clock::now();
        port.Read(buffer, sizeof buffer);
        const auto elapsed = Clock::now() - start;
        bool bRestUntouched = true;
        for (std::size_t i = 3; i < sizeof buffer; ++i)
            bRestUntouched = bRestUntouched && buffer[i] == kUntouched;
        Check(std::memcmp(buffer, WineLink::kThreeBytes, 3) == 0 && bRestUntouched,
              "a read of 10 with 3 sent holds the 3 in front, the rest as it was",
              "%02X %02X %02X %02X", buffer[0], buffer[1], buffer[2], buffer[3]);
        Check(elapsed >= kReadTimeoutFloor && elapsed < kReadTimeoutCeiling,
              "a read of 10 with 3 sent ends at the 4000 ms time-out", "after %lld ms",
              Milliseconds(elapsed));
    }
    {
        std::uint8_t buffer[10];
        std::memset(buffer, kUntouched, sizeof buffer);
        const auto start = Clock::now();
        port.Read(buffer, sizeof buffer);
        const auto elapsed = Clock::now() - start;
        bool bUntouched = true;
        for (std::uint8_t b : buffer)
            bUntouched = bUntouched && b == kUntouched;
        Check(bUntouched && elapsed >= kReadTimeoutFloor && elapsed < kReadTimeoutCeiling,
              "a read with nothing sent ends at the time-out, buffer unchanged",
              "after %lld ms, first byte 0x%02X", Milliseconds(elapsed), buffer[0]);
    }
    {
        // A watcher's short slices on the open port, then the upgrade's own limit again: each
        // read waits for the limit set when it starts.
        std::uint8_t byte = kUntouched;
        port.SetReadTimeout(std::chrono::milliseconds(300));
        auto start = Clock::now();
        port.Read(&byte, 1);
        const auto shortWait = Clock::now() - start;
        port.SetReadTimeout(CSerialPort::kReadTimeout);
        start = Clock::now();
        port.Read(&byte, 1);
        const auto fullWait = Clock::now() - start;
        Check(shortWait < kPromptly && fullWait >= kReadTimeoutFloor &&
                  fullWait < kReadTimeoutCeiling && byte == kUntouched,
              "a read time-out set on the open port holds from the next read",
              "short %lld ms, full %lld ms", Milliseconds(shortWait), Milliseconds(fullWait));
    }
    {
        // Opened without sharing: a second open of the held port fails, whoever tries. Windows'
        // serial driver enforces that; Wine does not for devices, so there it is not checked.
        CSerialPort second;
        const OpenResult nSecond = second.Open(PortAddress::Com(WineLink::kPeerPort));
        if (IsWine()) {
            Skip("a port held open cannot be opened a second time",
                 "Wine lets a device be opened twice whatever the share mode");
            second.Close();
        } else {
            Check(nSecond == OpenResult::NotOpened && !second.IsOpen(),
                  "a port held open cannot be opened a second time", "Open gave %d",
                  static_cast<int>(nSecond));
        }
        port.Close();
        const OpenResult nAfterClose = second.Open(PortAddress::Com(WineLink::kPeerPort));
        Check(nAfterClose == OpenResult::Opened, "Close frees the port for the next Open",
              "Open gave %d, error %d", static_cast<int>(nAfterClose),
              second.LastOpenError().osCode);
        second.Close();
        second.Close();
        Check(!second.IsOpen(), "a second Close does nothing");
    }
}

void CheckTwoDigitPort() {
    CSerialPort port;
    const OpenResult nResult = port.Open(PortAddress::Com(WineLink::kPeerPortHigh));
    Check(nResult == OpenResult::Opened &&
              Narrow(ComDeviceName(WineLink::kPeerPortHigh).c_str()) == "\\\\.\\COM16",
          "COM16 opens through the device namespace like COM1", "Open gave %d, name %s",
          static_cast<int>(nResult),
          Narrow(ComDeviceName(WineLink::kPeerPortHigh).c_str()).c_str());
    if (nResult != OpenResult::Opened)
        return;
    const std::vector<std::uint8_t> bytes = {0x01, 0x00, 0xFF, 0x1A};
    Check(EchoThrough(port, bytes) == bytes, "COM16 reaches the same line");
    SendText(port, WineLink::kBye);
}

void CheckPortsThatDoNotOpen() {
    struct Case {
        std::int32_t portNumber;
        const char* what;
    };
    const Case kCases[] = {
        {WineLink::kUnknownPort, "a port unknown to the system gives 1"},
        {0, "port number 0 (nothing selected) gives 1"},
    };
    for (const Case& c : kCases) {
        CSerialPort port;
        const OpenResult nResult = port.Open(PortAddress::Com(c.portNumber));
        const DWORD dwError = static_cast<DWORD>(port.LastOpenError().osCode);
        Check(nResult == OpenResult::NotOpened && !port.IsOpen() &&
                  port.LastOpenError().kind == PortErrorKind::NotFound &&
                  (dwError == ERROR_FILE_NOT_FOUND || dwError == ERROR_PATH_NOT_FOUND),
              c.what, "Open gave %d, error %lu", static_cast<int>(nResult),
              static_cast<unsigned long>(dwError));
        port.Close();
        Check(!port.IsOpen(), "Close after a failed Open does nothing");
    }
    {
        // Windows forgets the port of an unplugged adapter: 1. Wine keeps the number, opens it
        // and refuses the settings: 2. The transfer treats both alike.
        CSerialPort port;
        const OpenResult nResult = port.Open(PortAddress::Com(WineLink::kGonePort));
        Check(nResult != OpenResult::Opened && !port.IsOpen() &&
                  port.LastOpenError().kind != PortErrorKind::None,
              "a port whose device has gone does not open", "Open gave %d, error %d",
              static_cast<int>(nResult), port.LastOpenError().osCode);
    }

    // A device that opens but refuses the serial settings: closed again, so it opens again (a
    // handle left open would make the second open fail with a sharing error, result 1).
    for (int nTry = 1; nTry <= 2; ++nTry) {
        CSerialPort port;
        const OpenResult nResult = port.Open(PortAddress::Com(WineLink::kNotSerialPort));
        Check(nResult == OpenResult::SettingFailed && !port.IsOpen(),
              nTry == 1 ? "a device that refuses the settings gives 2"
                        : "after result 2 the device opens again, and gives 2 again",
              "Open gave %d, error %d", static_cast<int>(nResult), port.LastOpenError().osCode);
    }
}

// The Windows words for a port that did not open: the system's reason, with the hint.
void CheckCliPlatform() {
    struct Case {
        DWORD dwError;
        const char* hint; // nullptr: none
    };
    const Case kCases[] = {
        {ERROR_FILE_NOT_FOUND, " (no such port; is the adapter plugged in?)"},
        {ERROR_ACCESS_DENIED, " (another program is using it)"},
        {ERROR_INVALID_FUNCTION, " (not a serial device)"},
        {ERROR_GEN_FAILURE, nullptr},
    };
    for (const Case& c : kCases) {
        const std::string text = DescribePortError(PortErrorOf(static_cast<int>(c.dwError)));
        const std::string hint = c.hint != nullptr ? c.hint : "";
        const bool bHintAtEnd = text.size() > hint.size() &&
                                text.compare(text.size() - hint.size(), hint.size(), hint) == 0;
        const std::string reason = text.substr(0, text.size() - hint.size());
        // The system's own sentence, without its full stop and line break, then the hint.
        Check(bHintAtEnd && !reason.empty() && reason.find_first_of("\r\n(") == std::string::npos &&
                  reason.back() != '.' && reason.rfind("error ", 0) != 0,
              "a port error reads as the system's reason and the hint", "error %lu: \"%s\"",
              static_cast<unsigned long>(c.dwError), text.c_str());
    }
    const std::string unknown = DescribePortError(PortErrorOf(0x2FFFFFFF));
    Check(unknown == "error 805306367", "a code the system has no text for is given as a number",
          "\"%s\"", unknown.c_str());

    if (::GetFileType(::GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_PIPE)
        Check(!StandardErrorIsTerminal(), "standard error on a pipe gets no progress bar");
}

} // namespace

int main() {
    CheckCliPlatform();
    CheckImageFile();
    CheckPortsThatDoNotOpen();
    CheckOpenedPort();
    CheckTwoDigitPort();
    return CheckReport::Finish();
}
