#pragma once

#include <QIcon>
#include <QImage>

#include "tests/support/LinkedDeviceSim.h"
#include "ui/DialogTemplate.h"
#include "ui/Resource.h"
#include "ui/UpgradeUtilityDlg.h"
#include "ui/qt/QtDialogPlatform.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The Qt window with the operator's part of the open-file dialog played from a script: each
// Browse takes the next answer, a path the operator confirms or a cancel. Everything else is the
// real Qt window.
class CScriptedFilePlatform : public CQtDialogPlatform {
public:
    void QueueFile(const QString& path) { m_answers.push_back(path); }
    void QueueCancel() { m_answers.push_back(std::nullopt); }
    int FileDialogCount() const { return m_nFileDialogs; }

    // Runs before the window's events at every pump, with the dialog as the command left it.
    void SetPumpHook(std::function<void()> hook) { m_pumpHook = std::move(hook); }

    bool RunOpenFileDialog(std::u16string& path) override;
    void PumpOneMessage() override;

private:
    std::deque<std::optional<QString>> m_answers;
    int m_nFileDialogs = 0;
    std::function<void()> m_pumpHook;
};

// The dialog made and shown as the program makes it, without the modal run, so that a test can
// click it step by step.
class CShownDialog {
public:
    CShownDialog();

    CScriptedFilePlatform platform;
    CUpgradeUtilityDlg dialog{platform};

    QWidget* Window() const;
    QPushButton* Button(int nControlId) const;
    QComboBox* PortList() const;
    QPlainTextEdit* StatusBox() const;
    QProgressBar* ProgressBar() const;

    QString Text(int nControlId) const;
    bool Enabled(int nControlId) const { return platform.IsControlEnabled(nControlId); }
    void Click(int nControlId);
    // Browse, with the file dialog answering path (a null QString cancels).
    void Browse(const QString& path);
    void SelectPort(int nPortNumber);
};

// What the operator sees of the three controls that an upgrade disables, the caption and the
// status box, taken at one moment.
struct DialogSnapshot {
    QString caption;
    bool bUpgradeEnabled;
    bool bBrowseEnabled;
    bool bPortListEnabled;
    QString status;

    bool operator==(const DialogSnapshot&) const = default;
};
DialogSnapshot TakeSnapshot(const CShownDialog& shown);
char* toString(const DialogSnapshot& snapshot); // for QCOMPARE

// MakeImageBytes as a QByteArray.
QByteArray ImageBytes(int payloadSize, std::uint8_t hasVersion = 1, std::uint8_t year = 24,
                      std::uint8_t month = 6, std::uint8_t day = 30, std::uint8_t signature = 0xD0);
bool WriteFile(const QString& path, const QByteArray& bytes);

// The project's device-sim program on a pseudo-terminal, linked into a folder as COM<n> so that
// the dialog's port list reaches it through UPGRADE_PORT_DIR. Ended when the object goes.
class CLinkedDeviceSim {
public:
    CLinkedDeviceSim() = default;
    ~CLinkedDeviceSim();
    CLinkedDeviceSim(const CLinkedDeviceSim&) = delete;
    CLinkedDeviceSim& operator=(const CLinkedDeviceSim&) = delete;

    // The simulator's program, or an empty string when the build has none.
    static QString Program();

    // Starts it with the link at linkPath and further arguments, and waits until it has told
    // its pseudo-terminal and the link exists. False, with the reason in Error(), otherwise.
    bool Start(const QString& linkPath, const QStringList& arguments = {},
               const QString& program = Program());
    // Waits for the simulator to end by itself (it ends after one batch when told to); true when
    // it ended in time and not by a signal.
    bool WaitForEnd(int nMilliseconds);
    QString Error() const { return m_error; }
    QString SlavePath() const { return m_slavePath; }

private:
    std::unique_ptr<LinkedDeviceSim> m_pProcess;
    QString m_slavePath;
    QString m_error;
};

// Turns "\r\n" into a visible form in failure messages.
QString Visible(QString text);

// A picture of window with a title bar drawn on: offscreen there is no window manager, so the
// README's pictures draw the icon, the caption, and the minimise, (maximise) and close boxes.
QImage WithTitleBar(QWidget* window, const QIcon& icon, bool bMaximiseBox);
