/*
 * Maps the set-up to registry values of the current user and back. Loading starts from a default
 * StationSetup; a missing key leaves it whole, and a missing value or one of another type counts
 * as empty. Saving writes every field each time. Strings are converted between the model's UTF-8
 * and the registry's wide characters at this border, and ReadValue and WriteValue deal with the
 * terminating zeros, so that their callers do not.
 */
#include "ui/win32-station/Win32SetupStore.h"

#include "ui/win32-station/Win32Text.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

// UPGRADE_COMPANY_NAME comes from the build, as the version record's company does.
std::wstring KeyPath() {
    return L"Software\\" + WideOf(UPGRADE_COMPANY_NAME) + L"\\upgrade-station";
}

std::wstring ValueName(std::string_view key) {
    return WideOf(std::string(key));
}

// The value's data as wide characters without the terminating ones; empty when it is missing.
std::wstring ReadValue(HKEY key, std::string_view name, DWORD expectedType) {
    DWORD type = 0;
    DWORD bytes = 0;
    const std::wstring valueName = ValueName(name);
    // The first call asks only for the type and the size in bytes, from which the buffer is made.
    if (::RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &bytes) !=
            ERROR_SUCCESS ||
        type != expectedType)
        return {};
    // One character more than the whole ones, so that an odd byte count still fits.
    std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
    if (::RegQueryValueExW(key, valueName.c_str(), nullptr, nullptr,
                           reinterpret_cast<BYTE*>(data.data()), &bytes) != ERROR_SUCCESS)
        return {};
    data.resize(bytes / sizeof(wchar_t));
    // Strips each zero at the end, one for a string and two for a list; zeros between a list's
    // entries stay.
    while (!data.empty() && data.back() == L'\0')
        data.pop_back();
    return data;
}

void WriteValue(HKEY key, std::string_view name, DWORD type, const std::wstring& data) {
    // Strings end in one zero, lists of strings in two.
    const std::wstring stored = data + std::wstring(type == REG_MULTI_SZ ? 2 : 1, L'\0');
    ::RegSetValueExW(key, ValueName(name).c_str(), 0, type,
                     reinterpret_cast<const BYTE*>(stored.data()),
                     static_cast<DWORD>(stored.size() * sizeof(wchar_t)));
}

} // namespace

StationSetup LoadStationSetup() {
    StationSetup setup;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return setup;
    setup.imagePath = Utf8Of(ReadValue(key, setup_keys::kImage, REG_SZ));
    const std::wstring ports = ReadValue(key, setup_keys::kPorts, REG_MULTI_SZ);
    // Splits at the zeros: "COM3", zero, "COM5" gives 0 to 4, then 5 to 9; start becomes 10, past
    // the size of 9, and the loop ends.
    for (std::size_t start = 0; start < ports.size();) {
        // The last entry has no zero after it; find then returns npos, and the size takes its
        // place.
        const std::size_t end = std::min(ports.find(L'\0', start), ports.size());
        if (end > start)
            setup.ports.push_back(Utf8Of(ports.substr(start, end - start)));
        start = end + 1;
    }
    // An empty profile keeps the default that StationSetup begins with.
    if (std::wstring profile = ReadValue(key, setup_keys::kProfile, REG_SZ); !profile.empty())
        setup.profile = Utf8Of(profile);
    DWORD speed = 0;
    // The buffer's size on entry, so a longer value fails instead of overrunning speed.
    DWORD bytes = sizeof speed;
    DWORD type = 0;
    // A speed of 0 is what saving stores for a text that is no number, so it leaves the default.
    if (::RegQueryValueExW(key, ValueName(setup_keys::kSpeed).c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(&speed), &bytes) == ERROR_SUCCESS &&
        type == REG_DWORD && speed != 0)
        setup.speed = std::to_string(speed);
    setup.reportFolder = Utf8Of(ReadValue(key, setup_keys::kReportFolder, REG_SZ));
    setup.database = Utf8Of(ReadValue(key, setup_keys::kDatabase, REG_SZ));
    setup.serialPool = Utf8Of(ReadValue(key, setup_keys::kSerialPool, REG_SZ));
    ::RegCloseKey(key);
    return setup;
}

void SaveStationSetup(const StationSetup& setup) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        return;
    WriteValue(key, setup_keys::kImage, REG_SZ, WideOf(setup.imagePath));
    std::wstring ports;
    for (const std::string& label : setup.ports)
        ports += WideOf(label) + L'\0';
    // WriteValue adds the two closing zeros itself, so the one after the last label is dropped
    // here.
    if (!ports.empty())
        ports.pop_back();
    WriteValue(key, setup_keys::kPorts, REG_MULTI_SZ, ports);
    WriteValue(key, setup_keys::kProfile, REG_SZ, WideOf(setup.profile));
    // "115200" is stored as the number 115200; a text without leading digits becomes 0, which
    // loading skips.
    const DWORD speed = static_cast<DWORD>(std::strtoul(setup.speed.c_str(), nullptr, 10));
    ::RegSetValueExW(key, ValueName(setup_keys::kSpeed).c_str(), 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&speed), sizeof speed);
    WriteValue(key, setup_keys::kReportFolder, REG_SZ, WideOf(setup.reportFolder));
    WriteValue(key, setup_keys::kDatabase, REG_SZ, WideOf(setup.database));
    WriteValue(key, setup_keys::kSerialPool, REG_SZ, WideOf(setup.serialPool));
    ::RegCloseKey(key);
}
