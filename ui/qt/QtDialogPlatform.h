#pragma once

#include "ui/DialogPlatform.h"

#include <QString>

#include <map>
#include <memory>
#include <string>

class QDialog;
class QIcon;
class QWidget;
class CQtDialogWindow;

// The dialog's window-system operations on Qt Widgets: a QDialog with one widget per control of
// the template, placed at the pixels that the template's dialog units give in the platform's
// dialog font. Controls stay where the template puts them when the window is resized.
class CQtDialogPlatform : public IDialogPlatform {
public:
    CQtDialogPlatform();
    ~CQtDialogPlatform() override;
    CQtDialogPlatform(const CQtDialogPlatform&) = delete;
    CQtDialogPlatform& operator=(const CQtDialogPlatform&) = delete;

    int DoModal(const DialogTemplate& dialogTemplate, IDialogEvents& events) override;
    void EndDialog(int nEndCode) override;

    // The first half of DoModal: makes the window, calls OnInitDialog and shows it centred,
    // without a modal run. Tests and the screenshot tool drive the window from here.
    void Create(const DialogTemplate& dialogTemplate, IDialogEvents& events);
    QDialog* Window() const;
    QWidget* Control(int nControlId) const;
    bool HasEnded() const { return m_bEnded; }
    int EndCode() const { return m_nEndCode; }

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

    // The application icon, resource 128, in all of its sizes.
    static QIcon ApplicationIcon();

private:
    // Progress bars keep the range and position as the dialog set them: Qt has no empty range
    // (equal ends animate a busy bar) and ignores positions outside the range instead of holding
    // them at its ends.
    struct ProgressState {
        std::int32_t nLow = 0;
        std::int32_t nHigh = 100;
        std::int32_t nPos = 0;
    };

    void ShowProgress(int nControlId);

    std::unique_ptr<CQtDialogWindow> m_pWindow;
    std::map<int, QWidget*> m_controls; // owned by the window
    std::map<int, ProgressState> m_progress;
    bool m_bEnded = false;
    int m_nEndCode = 0;
};

// Texts between the dialog and Qt. A multi-line box stores "\r\n" as one line break, as the
// dialog's texts are written; Qt would make two of it.
QString ToQString(std::u16string_view text);
std::u16string FromQString(const QString& text);
QString ToQtLineEnds(std::u16string_view text);
std::u16string FromQtLineEnds(const QString& text);
