// On Windows the image is opened with write sharing denied, so no other program can write,
// rename or delete the file while it is open; readers are still let in.
#include "image/ImageStream.h"

#include <share.h>
#include <string>

std::FILE* OpenImageStream(std::u16string_view path) {
    if (path.empty())
        return nullptr;
    const std::wstring widePath(path.begin(), path.end()); // wchar_t is UTF-16 on Windows
    return ::_wfsopen(widePath.c_str(), L"rb", _SH_DENYWR);
}
