#include "ui/qt/QtDialogPlatform.h"

#include "common/TextConversion.h"
#include "ui/DialogTemplate.h"
#include "ui/Resource.h"
#include "ui/resources/IconArt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>
#include <optional>

// The QDialog itself. It hands clicks, close requests and painting to the dialog's logic and
// never ends on its own: neither Enter (QDialog::accept) nor Esc and the close box
// (QDialog::reject, closeEvent) end it unless the logic calls EndDialog.
class CQtDialogWindow : public QDialog {
public:
    explicit CQtDialogWindow(IDialogEvents& events) : m_pEvents(&events) {}

    void SetEnding() { m_bEnding = true; }
    bool IsPainting() const { return m_bPainting; }

    void accept() override {}
    void reject() override { m_pEvents->OnCancel(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!m_bEnding)
            m_pEvents->OnCancel();
        // Accepted only when the logic has ended the dialog. Otherwise the window stays: a
        // request that came while a command runs is kept, and the dialog ends after it.
        event->setAccepted(m_bEnding);
    }

    void paintEvent(QPaintEvent* event) override {
        m_bPainting = true;
        if (!m_pEvents->OnPaint())
            QDialog::paintEvent(event);
        m_bPainting = false;
    }

private:
    IDialogEvents* m_pEvents;
    bool m_bEnding = false;
    bool m_bPainting = false;
};

namespace {

// The keys a dialog takes for itself: Tab and Shift+Tab move the focus, Enter presses the
// default button, Esc cancels.
bool IsDialogKey(int nKey) {
    return nKey == Qt::Key_Tab || nKey == Qt::Key_Backtab || nKey == Qt::Key_Return ||
           nKey == Qt::Key_Enter || nKey == Qt::Key_Escape;
}

// Installed while a command pumps: the dialog's keys for the window and its controls are
// dropped, as a message pump without the dialog's own key handling leaves them. An Esc taken
// there would cancel the dialog as soon as the command ends.
class CCommandKeyFilter : public QObject {
public:
    explicit CCommandKeyFilter(const QWidget& window) : m_pWindow(&window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget == nullptr || (widget != m_pWindow && !m_pWindow->isAncestorOf(widget)))
            return false;
        return IsDialogKey(static_cast<const QKeyEvent*>(event)->key());
    }

private:
    const QWidget* m_pWindow;
};

// The average character width as Windows takes it for dialog units: the width of the 52 letters
// of the alphabet divided by 52, rounded. Qt's averageCharWidth reads the font file's own
// figure instead, which for the usual Linux fonts is a pixel narrower and would clip the
// template's labels.
int AverageCharWidth(const QFontMetrics& metrics) {
    const int alphabetWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return (alphabetWidth / 26 + 1) / 2;
}

QRect ToPixels(const DialogRect& rect, const DialogBaseUnits& units) {
    return QRect(units.ToPixelsX(rect.x), units.ToPixelsY(rect.y), units.ToPixelsX(rect.cx),
                 units.ToPixelsY(rect.cy));
}

// The focus that Windows gives a control: tab stops are reached with Tab and by clicking;
// other edit boxes and buttons only by clicking; labels and progress bars never.
Qt::FocusPolicy FocusPolicyOf(const ControlTemplate& control) {
    if (control.HasStyle(WindowStyle::kTabStop))
        return Qt::StrongFocus;
    if (control.kind == ControlKind::Label || control.kind == ControlKind::ProgressBar)
        return Qt::NoFocus;
    return Qt::ClickFocus;
}

QWidget* MakeControl(const ControlTemplate& control, const DialogBaseUnits& units,
                     QWidget* parent) {
    const QString text = ToQtLineEnds(control.text);
    const QRect geometry = ToPixels(control.rect, units);
    QWidget* widget = nullptr;
    switch (control.kind) {
    case ControlKind::Button: {
        auto* button = new QPushButton(text, parent);
        // Every push button of a dialog takes Enter while it has the focus; the default one
        // takes it otherwise.
        button->setAutoDefault(true);
        button->setDefault(control.HasStyle(WindowStyle::kDefPushButton));
        widget = button;
        break;
    }
    case ControlKind::Label: {
        auto* label = new QLabel(text, parent);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = label;
        break;
    }
    case ControlKind::Edit:
        if (control.HasStyle(WindowStyle::kEditMultiLine)) {
            auto* box = new QPlainTextEdit(text, parent);
            box->setReadOnly(control.HasStyle(WindowStyle::kEditReadOnly));
            // A read-only box still has a caret that the operator can place and a selection
            // that texts inserted at the caret replace.
            box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            const Qt::ScrollBarPolicy scroll = control.HasStyle(WindowStyle::kVScroll)
                                                   ? Qt::ScrollBarAsNeeded
                                                   : Qt::ScrollBarAlwaysOff;
            box->setVerticalScrollBarPolicy(scroll);
            box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            widget = box;
        } else {
            auto* box = new QLineEdit(text, parent);
            box->setReadOnly(control.HasStyle(WindowStyle::kEditReadOnly));
            widget = box;
        }
        break;
    case ControlKind::ComboBox: {
        auto* list = new QComboBox(parent);
        list->setEditable(false);
        // The template's height includes the opened list; the closed box takes the toolkit's
        // own height, and the list shows as many entries as the rest holds.
        const int closedHeight = list->sizeHint().height();
        const int itemHeight = std::max(1, list->fontMetrics().height() + 2);
        list->setMaxVisibleItems(std::max(1, (geometry.height() - closedHeight) / itemHeight));
        list->setGeometry(geometry.x(), geometry.y(), geometry.width(), closedHeight);
        list->setFocusPolicy(FocusPolicyOf(control));
        list->setEnabled(!control.HasStyle(WindowStyle::kDisabled));
        return list;
    }
    case ControlKind::ProgressBar: {
        auto* bar = new QProgressBar(parent);
        bar->setTextVisible(false);
        bar->setRange(0, 100);
        bar->setValue(0);
        widget = bar;
        break;
    }
    }
    widget->setGeometry(geometry);
    widget->setFocusPolicy(FocusPolicyOf(control));
    widget->setEnabled(!control.HasStyle(WindowStyle::kDisabled));
    return widget;
}

} // namespace

QString ToQString(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
    return text.toStdU16String();
}

QString ToQtLineEnds(std::u16string_view text) {
    QString result = ToQString(text);
    result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return result;
}

std::u16string FromQtLineEnds(const QString& text) {
    QString result = text;
    result.replace(QChar(u'\n'), QStringLiteral("\r\n"));
    return FromQString(result);
}

CQtDialogPlatform::CQtDialogPlatform() = default;

CQtDialogPlatform::~CQtDialogPlatform() = default;

int CQtDialogPlatform::DoModal(const DialogTemplate& dialogTemplate, IDialogEvents& events) {
    Create(dialogTemplate, events);
    if (m_bEnded)
        return m_nEndCode;
    return m_pWindow->exec();
}

void CQtDialogPlatform::Create(const DialogTemplate& dialogTemplate, IDialogEvents& events) {
    m_pWindow = std::make_unique<CQtDialogWindow>(events);
    m_controls.clear();
    m_progress.clear();
    m_bEnded = false;
    m_nEndCode = 0;

    QDialog* window = m_pWindow.get();
    window->setWindowTitle(ToQString(dialogTemplate.caption));
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if ((dialogTemplate.nStyle & WindowStyle::kMinimizeBox) != 0)
        flags |= Qt::WindowMinimizeButtonHint;
    if ((dialogTemplate.nStyle & WindowStyle::kMaximizeBox) != 0)
        flags |= Qt::WindowMaximizeButtonHint;
    window->setWindowFlags(flags);
    window->setSizeGripEnabled(false);

    // The template names the Windows shell's dialog font; here the platform's general font
    // stands in for it, at the template's size.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(dialogTemplate.nPointSize);
    window->setFont(font);
    const QFontMetrics metrics(font, window);
    const DialogBaseUnits units{AverageCharWidth(metrics), metrics.height()};

    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = MakeControl(control, units, window);
        if (control.nId == kIdStatic)
            continue;
        widget->setObjectName(QStringLiteral("control%1").arg(control.nId));
        m_controls[control.nId] = widget;
        if (control.kind == ControlKind::Button) {
            const int nId = control.nId;
            QObject::connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, window,
                             [&events, nId] { events.OnCommand(nId); });
        }
        if (control.kind == ControlKind::ProgressBar)
            m_progress[control.nId] = ProgressState{};
    }
    for (const ListInitData& data : dialogTemplate.initData) {
        auto* list = qobject_cast<QComboBox*>(Control(data.nControlId));
        if (list == nullptr)
            continue;
        for (std::u16string_view item : data.items)
            list->addItem(ToQString(item));
        // Adding the first entry selects it in Qt; the list starts with none selected.
        list->setCurrentIndex(-1);
    }

    window->resize(units.ToPixelsX(dialogTemplate.cx), units.ToPixelsY(dialogTemplate.cy));

    if (events.OnInitDialog()) {
        for (const ControlTemplate& control : dialogTemplate.controls) {
            QWidget* widget = Control(control.nId);
            if (widget != nullptr && control.HasStyle(WindowStyle::kTabStop) &&
                widget->isEnabled()) {
                widget->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    }

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect workArea = screen->availableGeometry();
        window->move(workArea.center() - window->rect().center());
    }
    window->show();
}

QDialog* CQtDialogPlatform::Window() const {
    return m_pWindow.get();
}

QWidget* CQtDialogPlatform::Control(int nControlId) const {
    const auto found = m_controls.find(nControlId);
    return found == m_controls.end() ? nullptr : found->second;
}

void CQtDialogPlatform::EndDialog(int nEndCode) {
    if (!m_pWindow || m_bEnded)
        return;
    m_bEnded = true;
    m_nEndCode = nEndCode;
    m_pWindow->SetEnding();
    m_pWindow->done(nEndCode);
}

void CQtDialogPlatform::SetIcon(int nIconId, bool bBigIcon) {
    // Qt picks the size it needs from one icon, so the big and the small icon are the same.
    (void)bBigIcon;
    if (m_pWindow && nIconId == kIdIconMainFrame)
        m_pWindow->setWindowIcon(ApplicationIcon());
}

void CQtDialogPlatform::ShowWindow(bool bShow) {
    if (m_pWindow)
        m_pWindow->setVisible(bShow);
}

void CQtDialogPlatform::SetControlText(int nControlId, std::u16string_view text) {
    QWidget* widget = Control(nControlId);
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
        button->setText(ToQString(text));
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        label->setText(ToQString(text));
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->setText(ToQString(text));
        // A box without automatic scrolling shows the start of its text, as a Windows edit box
        // does; Qt would scroll to the end.
        line->setCursorPosition(0);
    } else if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        box->setPlainText(ToQtLineEnds(text));
    }
}

std::u16string CQtDialogPlatform::GetControlText(int nControlId) const {
    QWidget* widget = Control(nControlId);
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return FromQString(button->text());
    if (auto* label = qobject_cast<QLabel*>(widget))
        return FromQString(label->text());
    if (auto* line = qobject_cast<QLineEdit*>(widget))
        return FromQString(line->text());
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget))
        return FromQtLineEnds(box->toPlainText());
    if (auto* list = qobject_cast<QComboBox*>(widget))
        return FromQString(list->currentText());
    return {};
}

void CQtDialogPlatform::EnableControl(int nControlId, bool bEnable) {
    QWidget* widget = Control(nControlId);
    if (widget == nullptr)
        return;
    // A disabled control loses the focus to the window itself, as on Windows. Qt would hand it
    // to the next control, which for the read-only File Name box selects all of its text.
    if (!bEnable && m_pWindow && m_pWindow->focusWidget() == widget)
        m_pWindow->setFocus(Qt::OtherFocusReason);
    widget->setEnabled(bEnable);
}

bool CQtDialogPlatform::IsControlEnabled(int nControlId) const {
    const QWidget* widget = Control(nControlId);
    return widget != nullptr && widget->isEnabled();
}

void CQtDialogPlatform::ReplaceSelection(int nControlId, std::u16string_view text) {
    QWidget* widget = Control(nControlId);
    if (auto* box = qobject_cast<QPlainTextEdit*>(widget)) {
        // The box has no automatic vertical scrolling: what it shows stays where it was, and
        // lines beyond its height are not brought into view.
        QScrollBar* scroll = box->verticalScrollBar();
        const int nScrolled = scroll->value();
        box->textCursor().insertText(ToQtLineEnds(text));
        scroll->setValue(nScrolled);
    } else if (auto* line = qobject_cast<QLineEdit*>(widget)) {
        line->insert(ToQString(text));
    }
}

int CQtDialogPlatform::GetCurSel(int nControlId) const {
    const auto* list = qobject_cast<const QComboBox*>(Control(nControlId));
    return list == nullptr ? -1 : list->currentIndex();
}

void CQtDialogPlatform::SetProgressRange(int nControlId, std::int32_t nLow, std::int32_t nHigh) {
    const auto found = m_progress.find(nControlId);
    if (found == m_progress.end())
        return;
    ProgressState& state = found->second;
    state.nLow = nLow;
    state.nHigh = nHigh;
    state.nPos = std::clamp(state.nPos, std::min(nLow, nHigh), std::max(nLow, nHigh));
    ShowProgress(nControlId);
}

void CQtDialogPlatform::SetProgressPos(int nControlId, std::int32_t nPos) {
    const auto found = m_progress.find(nControlId);
    if (found == m_progress.end())
        return;
    ProgressState& state = found->second;
    state.nPos =
        std::clamp(nPos, std::min(state.nLow, state.nHigh), std::max(state.nLow, state.nHigh));
    ShowProgress(nControlId);
}

void CQtDialogPlatform::GetProgressRange(int nControlId, std::int32_t& nLow,
                                         std::int32_t& nHigh) const {
    const auto found = m_progress.find(nControlId);
    const ProgressState state = found == m_progress.end() ? ProgressState{} : found->second;
    nLow = state.nLow;
    nHigh = state.nHigh;
}

std::int32_t CQtDialogPlatform::GetProgressPos(int nControlId) const {
    const auto found = m_progress.find(nControlId);
    return found == m_progress.end() ? 0 : found->second.nPos;
}

void CQtDialogPlatform::ShowProgress(int nControlId) {
    auto* bar = qobject_cast<QProgressBar*>(Control(nControlId));
    if (bar == nullptr)
        return;
    const ProgressState& state = m_progress[nControlId];
    if (state.nHigh > state.nLow) {
        bar->setRange(state.nLow, state.nHigh);
        bar->setValue(state.nPos);
    } else {
        bar->setRange(0, 1);
        bar->setValue(0);
    }
}

void CQtDialogPlatform::InvalidateControl(int nControlId) {
    if (QWidget* widget = Control(nControlId))
        widget->update();
}

void CQtDialogPlatform::UpdateControl(int nControlId) {
    if (QWidget* widget = Control(nControlId))
        widget->repaint();
}

void CQtDialogPlatform::PumpOneMessage() {
    // Qt offers no way to deliver exactly one pending event; running those already queued, and
    // waiting for none, gives the window the same chance to repaint and react. Keys go to the
    // control with the focus, but the dialog's own keys do nothing; a close request still
    // reaches the dialog, which keeps it for the command's end.
    std::optional<CCommandKeyFilter> keyFilter;
    if (m_pWindow) {
        keyFilter.emplace(*m_pWindow);
        QCoreApplication::instance()->installEventFilter(&*keyFilter);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool CQtDialogPlatform::RunOpenFileDialog(std::u16string& path) {
    const QString chosen =
        QFileDialog::getOpenFileName(m_pWindow.get(), QString(), QString(), QString());
    if (chosen.isEmpty())
        return false;
    // Through the file system's own encoding, so that a name that is not valid UTF-8 reaches
    // the image as the bytes it has on disk.
    const QByteArray encoded = QFile::encodeName(chosen);
    path = Utf8ToUtf16(
        std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    return true;
}

bool CQtDialogPlatform::IsIconic() const {
    return m_pWindow && m_pWindow->isMinimized();
}

PixelSize CQtDialogPlatform::GetClientSize() const {
    if (!m_pWindow)
        return {0, 0};
    return {m_pWindow->width(), m_pWindow->height()};
}

PixelSize CQtDialogPlatform::GetSystemIconSize() const {
    const int extent = QApplication::style()->pixelMetric(QStyle::PM_LargeIconSize);
    return {extent, extent};
}

void CQtDialogPlatform::DrawIcon(int nIconId, int x, int y) {
    // Painting is only possible while the window paints itself.
    if (!m_pWindow || !m_pWindow->IsPainting() || nIconId != kIdIconMainFrame)
        return;
    const PixelSize size = GetSystemIconSize();
    QPainter painter(m_pWindow.get());
    painter.fillRect(m_pWindow->rect(), m_pWindow->palette().window());
    ApplicationIcon().paint(&painter, QRect(x, y, size.cx, size.cy));
}

QIcon CQtDialogPlatform::ApplicationIcon() {
    QIcon icon;
    for (int extent : icon_art::kIconSizes)
        icon.addFile(QStringLiteral(":/icons/upgrade-utility-%1.png").arg(extent),
                     QSize(extent, extent));
    return icon;
}
