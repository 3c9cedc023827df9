#include "app/UpgradeUtilityApp.h"

#include "ui/UpgradeUtilityDlg.h"
#include "ui/qt/QtDialogPlatform.h"

CUpgradeUtilityApp theApp;

bool CUpgradeUtilityApp::InitInstance() {
    // Qt registers its control classes itself, and Linux has no application-restart service to
    // register with, so start-up has nothing to prepare here. Nothing is read from or written to
    // a settings store either: the program keeps no settings, and nothing here uses QSettings.
    CQtDialogPlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    // The end code tells nothing the program acts on: however the dialog ended, the program ends.
    (void)dialog.DoModal();
    return false;
}
