#pragma once

// Numbers of the dialog's resources and controls. The Windows window code finds the controls by
// these numbers, so they stay as they were on the original dialog template.

constexpr int kIdDialogUpgradeUtility = 102; // the main dialog's template
constexpr int kIdIconMainFrame = 128;        // the application icon

constexpr int kIdOk = 1;      // the Upgrade button carries the framework's OK number
constexpr int kIdCancel = 2;  // the end code of Esc, Alt+F4 and the close box
constexpr int kIdStatic = -1; // labels, which nothing addresses

constexpr int kIdComboPort = 1000;
constexpr int kIdProgress = 1001;
constexpr int kIdEditFileName = 1002;
constexpr int kIdButtonBrowse = 1003;
constexpr int kIdEditStatus = 1005;
constexpr int kIdEditVersion = 1007;
