#pragma once

#include <cstdio>
#include <string_view>

// Opens an image file as a buffered binary read stream with read sharing only, or returns
// nullptr. One implementation per operating system, chosen by the build.
std::FILE* OpenImageStream(std::u16string_view path);
