#pragma once

#include "image/ImageVerdict.h"

#include <string>

// The set-up row's line for a judged image: the verdict as Browse words it, and for a verified
// image its version, size and the first 12 hex digits of its payload's SHA-256, the digest the
// unit records hold: "File verified!  Version 240630 · 98304 bytes (96.0 KiB) · SHA-256
// 3f2a9c0d1e4b".
std::string DescribeImage(const JudgedImage& judged);
