#pragma once

// What the Linux side of the Wine tests and the Windows programs they run agree on: which COM
// port leads where, and the commands the Windows side sends down the line to the peer that
// plays the device at the pseudo-terminal's master end.

namespace WineLink {

// COM ports of the test prefix. Every port from COM1 to COM16 is mapped in the prefix's
// registry to a link in a directory of the tests' own, so that none of them can ever reach the
// machine's real serial ports; a port whose link is absent does not exist.
inline constexpr int kPeerPort = 1;      // the pseudo-terminal
inline constexpr int kPeerPortHigh = 16; // the same pseudo-terminal, by a two-digit name
inline constexpr int kNotSerialPort = 2; // /dev/null: opens, but is no serial device
inline constexpr int kGonePort = 9;      // mapped, but its link is absent: the adapter is gone
inline constexpr int kDevicePort = 3;    // the device simulator's pseudo-terminal
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = 16;
// Known to no one. Wine gives the machine's own serial ports the numbers after the mapped ones,
// at most up to COM256, so this number can never reach one of them.
inline constexpr int kUnknownPort = 300;

// Commands, each one line of ASCII ending in '\n'.
inline constexpr char kEcho[] = "ECHO "; // + decimal count; that many bytes follow, sent back
inline constexpr char kSendThree[] = "SEND3\n";   // the peer sends kThreeBytes, then nothing
inline constexpr char kSendOne[] = "SEND1\n";     // the peer sends kOneByte
inline constexpr char kSettings[] = "SETTINGS\n"; // the peer checks the line settings, answers
// The peer checks that the line runs at kChangedSpeed, answers as to kSettings.
inline constexpr char kSpeed[] = "SPEED\n";
inline constexpr unsigned kChangedSpeed = 921600; // what the open port is switched to
inline constexpr char kBye[] = "BYE\n";           // the conversation is over
// The peer stops taking bytes for kHoldSeconds, as a device whose firmware hung, then drops
// whatever came meanwhile and reads commands again.
inline constexpr char kHold[] = "HOLD\n";
inline constexpr int kHoldSeconds = 6;

inline constexpr unsigned char kThreeBytes[3] = {0x43, 0x00, 0xFF};
inline constexpr unsigned char kOneByte = 0x06;
inline constexpr char kSettingsGood[] = "GOOD"; // the answer to kSettings, four bytes either way
inline constexpr char kSettingsBad[] = "BAD!";

} // namespace WineLink
