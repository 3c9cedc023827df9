#pragma once

#include "ui/DialogPlatform.h"

#include <windows.h>

// The dialog's window-system operations on plain Win32: the dialog is built by the dialog
// manager from the resource template of the same number, its port list is filled from the
// template's dialog-init data, and every operation is the control message of the same name.
//
// Commands run inside the click that started them, so the window lives on only through
// PumpOneMessage, which takes exactly one pending message. A close request taken there is not
// delivered to the window but handed to the dialog's logic as OnCancel, which ends the dialog
// once the command has finished; a quit request taken there does the same and is posted again
// when the dialog has gone, so neither is ever lost.
class CWin32DialogPlatform : public IDialogPlatform {
public:
    // resources: the module holding the templates and icons, the program's own by default.
    explicit CWin32DialogPlatform(HINSTANCE resources = nullptr);
    CWin32DialogPlatform(const CWin32DialogPlatform&) = delete;
    CWin32DialogPlatform& operator=(const CWin32DialogPlatform&) = delete;

    int DoModal(const DialogTemplate& dialogTemplate, IDialogEvents& events) override;
    void EndDialog(int nEndCode) override;

    void SetIcon(int nIconId, bool bBigIcon) override;
    void ShowWindow(bool bShow) override;

    void SetControlText(int nControlId, std::u16string_view text) override;
    std::u16string GetControlText(int nControlId) const override;
    void EnableControl(int nControlId, bool bEnable) override;
    bool IsControlEnabled(int nControlId) const override;

    void ReplaceSelection(int nControlId, std::u16string_view text) override;
    int GetCurSel(int nControlId) const override;

    void SetProgressRange(int nControlId, std::int32_t nLow, std::int32_t nHigh) override;
    void SetProgressPos(int nControlId, std::int32_t nPos) override;
    void GetProgressRange(int nControlId, std::int32_t& nLow, std::int32_t& nHigh) const override;
    std::int32_t GetProgressPos(int nControlId) const override;

    void InvalidateControl(int nControlId) override;
    void UpdateControl(int nControlId) override;

    void PumpOneMessage() override;

    bool RunOpenFileDialog(std::u16string& path) override;

    bool IsIconic() const override;
    PixelSize GetClientSize() const override;
    PixelSize GetSystemIconSize() const override;
    void DrawIcon(int nIconId, int x, int y) override;

    // The dialog's window while DoModal runs, nullptr otherwise.
    HWND Window() const { return m_hDialog; }

private:
    static INT_PTR CALLBACK DialogProc(HWND hDialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    bool OnInitDialog();
    void ApplyDialogInitData(int nTemplateId);
    void CentreInWorkArea();
    HWND Control(int nControlId) const;

    HINSTANCE m_hResources;
    const DialogTemplate* m_pTemplate = nullptr;
    IDialogEvents* m_pEvents = nullptr;
    HWND m_hDialog = nullptr;
    HICON m_hIcon = nullptr;  // the big icon, also the cursor for dragging the minimised window
    HDC m_hPaintDc = nullptr; // set while OnPaint of the logic draws
    PAINTSTRUCT m_paint{};
    bool m_bQuitTaken = false; // a quit request was taken by PumpOneMessage
    WPARAM m_nQuitCode = 0;
};
