#pragma once

// Numbers of the dialog's resources and controls. The Windows program's resources carry them
// (template 102, icon 128) and both windows find the controls by them.

constexpr int kIdDialogUpgradeUtility = 102; // the main dialog's template
constexpr int kIdIconMainFrame = 128;        // the application icon

constexpr int kIdOk = 1;      // the Upgrade button carries IDOK, so Enter reaches it
constexpr int kIdCancel = 2;  // the end code of Esc, Alt+F4 and the close box
constexpr int kIdStatic = -1; // labels, which nothing addresses

constexpr int kIdComboPort = 1000;
constexpr int kIdProgress = 1001;
constexpr int kIdEditFileName = 1002;
constexpr int kIdButtonBrowse = 1003;
constexpr int kIdEditStatus = 1005;
constexpr int kIdEditVersion = 1007;
