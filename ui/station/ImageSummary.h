#pragma once

#include "image/ImageVerdict.h"

#include <QString>

// A verdict's status text, as the dialog's status box shows it.
QString VerdictText(ImageVerdict verdict);

// The set-up row's line for a judged image: the verdict, and for a verified image its version,
// size and the first 12 hex digits of its payload's SHA-256, the digest the unit records hold:
// "File verified!  Version 240630 · 98304 bytes (96.0 KiB) · SHA-256 3f2a9c0d1e4b".
QString DescribeImage(const JudgedImage& judged);
