#include "app/UpgradeUtilityApp.h"

#include "ui/UpgradeUtilityDlg.h"
#include "ui/win32/Win32DialogPlatform.h"

#include <windows.h>

#include <commctrl.h>

CUpgradeUtilityApp theApp;

bool CUpgradeUtilityApp::InitInstance() {
    // The progress bar's class must exist before the dialog is made from its template. The
    // result is not looked at: without it the dialog cannot be made, and the modal run then
    // returns at once, which ends the program as a normal close would.
    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof controls; // 8
    controls.dwICC = 0xFF;             // the basic control classes, the progress bar among them
    (void)::InitCommonControlsEx(&controls);

    CWin32DialogPlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    // However the dialog ended, the program ends; nothing is saved.
    (void)dialog.DoModal();
    return false;
}
