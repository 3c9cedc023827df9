// On Windows the image is opened with write sharing denied, so no other program can write,
// rename or delete the file while it is open; readers are still let in. Only a file on a disk
// is taken: a device name (CON, NUL, a COM port, a pipe) would read the console or the line,
// and a read from it could wait for ever.
#include "image/ImageStream.h"

#include <io.h>
#include <share.h>
#include <string>

#include <windows.h>

std::FILE* OpenImageStream(std::u16string_view path) {
    if (path.empty())
        return nullptr;
    const std::wstring widePath(path.begin(), path.end()); // wchar_t is UTF-16 on Windows
    std::FILE* stream = ::_wfsopen(widePath.c_str(), L"rb", _SH_DENYWR);
    if (stream == nullptr)
        return nullptr;
    const HANDLE hFile = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    if (hFile == INVALID_HANDLE_VALUE || ::GetFileType(hFile) != FILE_TYPE_DISK) {
        std::fclose(stream);
        return nullptr;
    }
    return stream;
}
