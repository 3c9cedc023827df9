// upgrade-station.exe: the production-line window on Windows. Every chosen COM port upgrades each
// device that asks for firmware, one after another, with the same station as upgrade-cli --watch.
#include "ui/win32-station/Win32StationWindow.h"

#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int showCommand) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    ::InitCommonControlsEx(&controls);
    // The folder picker is a COM object; without COM the window falls back to the older one.
    const bool bCom =
        SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));

    CWin32StationWindow window(instance);
    if (!window.Create(showCommand))
        return 1;

    ACCEL keys[] = {
        {FVIRTKEY, VK_F5, CWin32StationWindow::kStartCommand},
        {FVIRTKEY | FSHIFT, VK_F5, CWin32StationWindow::kStopCommand},
    };
    HACCEL accelerators = ::CreateAcceleratorTableW(keys, 2);
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // F5 and Shift+F5 from any control; Tab and the mnemonics as in a dialog.
        if (::TranslateAcceleratorW(window.Handle(), accelerators, &message) ||
            ::IsDialogMessageW(window.Handle(), &message))
            continue;
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    ::DestroyAcceleratorTable(accelerators);
    if (bCom)
        ::CoUninitialize();
    return static_cast<int>(message.wParam);
}
