// Windows keeps a user's settings under the roaming application data folder.
#include "profile/ProfileFolder.h"

#include <cstdlib>

std::filesystem::path UserProfileFolder() {
    const wchar_t* appData = _wgetenv(L"APPDATA");
    if (appData == nullptr || appData[0] == L'\0') {
        return {};
    }
    return std::filesystem::path(appData) / L"upgrade-utility" / L"profiles";
}
