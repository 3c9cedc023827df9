#pragma once

// The application object. The program's whole working life is InitInstance: it makes the main
// dialog, runs it modally and returns when the dialog has ended, after which the program ends.
// There is no other window, no document, no command-line option and no stored setting.
class CUpgradeUtilityApp {
public:
    CUpgradeUtilityApp() = default;

    // Called once by the entry point after the toolkit is up. Always returns false: the
    // application runs no event loop of its own once the dialog has gone.
    bool InitInstance();
};

// The one application object, as a static object.
extern CUpgradeUtilityApp theApp;
