#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct DialogTemplate;

// What the window tells the dialog's own logic. The window system calls these on its one
// user-interface thread, from the delivery of a window event.
class IDialogEvents {
public:
    virtual ~IDialogEvents() = default;

    // The window and its controls exist, still hidden, the lists filled from the template.
    // Returning true asks the window to put the keyboard focus on the first enabled tab stop.
    virtual bool OnInitDialog() = 0;
    // A push button of the template was clicked (by mouse, Space, or Enter on the default button).
    virtual void OnCommand(int nControlId) = 0;
    // Esc, Alt+F4 or the close box. The window does not end by itself: the logic decides, and
    // calls EndDialog when it agrees.
    virtual void OnCancel() = 0;
    // The dialog needs painting. Returns true when it painted the window itself; false leaves the
    // painting to the window system.
    virtual bool OnPaint() = 0;
};

struct PixelSize {
    int cx;
    int cy;
};

// The window-system operations the dialog's logic uses, addressed by control number. Each
// window system has one implementation (ui/qt/ and ui/win32/), and the logic holds no type of
// either. All calls come from the user-interface thread; a control number that the template
// does not have is ignored (queries answer as for an empty, disabled control).
class IDialogPlatform {
public:
    virtual ~IDialogPlatform() = default;

    // Makes the window and its controls from the template, hidden; fills the lists; calls
    // OnInitDialog; centres the window in the screen's work area and shows it; then runs it
    // modally until EndDialog. Returns the end code given to EndDialog.
    virtual int DoModal(const DialogTemplate& dialogTemplate, IDialogEvents& events) = 0;
    // Ends the modal run with the given code once the current event has been handled.
    virtual void EndDialog(int nEndCode) = 0;

    // The icon resource as the window's big (caption, task switcher) or small icon.
    virtual void SetIcon(int nIconId, bool bBigIcon) = 0;
    virtual void ShowWindow(bool bShow) = 0;

    // Replaces the text of a control: button caption, label, or the whole text of an edit box.
    virtual void SetControlText(int nControlId, std::u16string_view text) = 0;
    // The whole text, line ends of a multi-line box as "\r\n".
    virtual std::u16string GetControlText(int nControlId) const = 0;
    virtual void EnableControl(int nControlId, bool bEnable) = 0;
    virtual bool IsControlEnabled(int nControlId) const = 0;

    // Edit boxes: the text replaces the current selection, or goes in at the caret when nothing
    // is selected, read-only or not; the caret then stands after it. Cannot be undone.
    virtual void ReplaceSelection(int nControlId, std::u16string_view text) = 0;

    // Lists: the zero-based index of the selected entry, -1 when none is selected.
    virtual int GetCurSel(int nControlId) const = 0;

    // Progress bars. The position is held within the range: a position beyond either end shows
    // that end. A range whose ends are equal shows an empty bar.
    virtual void SetProgressRange(int nControlId, std::int32_t nLow, std::int32_t nHigh) = 0;
    virtual void SetProgressPos(int nControlId, std::int32_t nPos) = 0;
    virtual void GetProgressRange(int nControlId, std::int32_t& nLow,
                                  std::int32_t& nHigh) const = 0;
    virtual std::int32_t GetProgressPos(int nControlId) const = 0;

    // Queues a repaint of the whole control, background included.
    virtual void InvalidateControl(int nControlId) = 0;
    // Carries out a queued repaint of the control now.
    virtual void UpdateControl(int nControlId) = 0;

    // Lets the window events that are pending right now run, without waiting for more. A close
    // request among them reaches OnCancel like any other.
    virtual void PumpOneMessage() = 0;

    // The platform's open-file dialog, owned by the main window, with no filter and no title of
    // ours. Returns true and the chosen file's full path when the operator confirmed a file;
    // false, with path untouched, otherwise.
    virtual bool RunOpenFileDialog(std::u16string& path) = 0;

    // Painting of the minimised window.
    virtual bool IsIconic() const = 0;
    virtual PixelSize GetClientSize() const = 0;
    virtual PixelSize GetSystemIconSize() const = 0;
    // Erases the background behind the icon and draws the icon resource with its top-left
    // corner at x, y of the client area; both may be negative.
    virtual void DrawIcon(int nIconId, int x, int y) = 0;
};
