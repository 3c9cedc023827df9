#pragma once

#include "image/FirmwareImage.h"
#include "transfer/UpgradeStatusTexts.h"
#include "ui/DialogPlatform.h"

#include <string>

// The program's one window: the port list, the File Name, status and File Version boxes, the
// progress bar and the two commands, Browse and Upgrade. It owns the firmware image and the
// chosen path, shows the upgrade's stages as the status texts' window, and reaches the window
// system only through IDialogPlatform.
//
// Both commands run to their end inside the click that started them; the window stays alive
// only through PumpOneMessage. So that nothing delivered there can pull the image away from a
// running transfer, a click that arrives while a command runs is ignored, and a close request
// that arrives then is kept until the command has finished.
class CUpgradeUtilityDlg : public IUpgradeWindow, private IDialogEvents {
public:
    explicit CUpgradeUtilityDlg(IDialogPlatform& platform);
    ~CUpgradeUtilityDlg() override;
    CUpgradeUtilityDlg(const CUpgradeUtilityDlg&) = delete;
    CUpgradeUtilityDlg& operator=(const CUpgradeUtilityDlg&) = delete;

    // Shows the dialog and returns when it has ended, with kIdCancel after Esc, Alt+F4 or the
    // close box.
    int DoModal();

    // The window events, for a window system that runs the dialog itself (tests show the window
    // without a modal run).
    IDialogEvents& Events() { return *this; }

    void OnBrowse();
    void OnUpgrade();

    // IUpgradeWindow, on the dialog's controls: the one place where the status texts become
    // the window's UTF-16.
    void SetStatusText(std::string_view text) override;
    void AppendStatusText(std::string_view text) override;
    void SetActionCaption(std::string_view text) override;
    void EnableControls(bool enable) override;
    void SetProgressPos(std::int32_t pos) override;
    void InvalidateProgress() override;
    void PumpOneMessage() override;

    bool IsCommandRunning() const { return m_bCommandRunning; }
    const std::u16string& SelectedPath() const { return m_selectedPath; }
    const CFirmwareImage& Image() const { return m_image; }

private:
    // IDialogEvents
    bool OnInitDialog() override;
    void OnCommand(int nControlId) override;
    void OnCancel() override;
    bool OnPaint() override;

    bool BeginCommand();
    void EndCommand();
    void Browse();
    void Upgrade();

    IDialogPlatform* m_pPlatform;
    CFirmwareImage m_image;
    std::u16string m_selectedPath; // the path last confirmed in the file dialog
    bool m_bCommandRunning = false;
    bool m_bEndRequested = false; // a close request came while a command ran
};

// Where the icon of the minimised window goes: centred in the client area, each coordinate a
// signed division that truncates toward zero, so a client narrower than the icon by one pixel
// still puts the icon at 0.
int IconOrigin(int nClientExtent, int nIconExtent);

// The File Version box's text: the version number YYMMDD in decimal.
std::u16string VersionText(int nVersionNumber);
