/*
 * Drives the real upgrade dialog as an operator would, with a simulated device at the other end.
 * CShownDialog creates the window through the scripted platform, and its Browse queues an answer
 * there before clicking, so that RunOpenFileDialog finds it waiting. CLinkedDeviceSim starts the
 * simulator and returns only once its port link exists, so it goes before the click that begins an
 * upgrade. The remaining helpers write image files, turn dialog state into readable failure text
 * and paint a title bar around a grabbed window.
 */
#include "tests/ui/UiTestSupport.h"

#include "tests/support/ImageBytes.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <signal.h>

// The call is counted before the queue is looked at, so cancelled and unscripted dialogs show in
// FileDialogCount too. An empty queue acts as a cancel, and path is written only when a file was
// queued.
bool CScriptedFilePlatform::RunOpenFileDialog(std::u16string& path) {
    ++m_nFileDialogs;
    if (m_answers.empty())
        return false;
    const std::optional<QString> answer = m_answers.front();
    m_answers.pop_front();
    if (!answer)
        return false;
    path = FromQString(*answer);
    return true;
}

void CScriptedFilePlatform::PumpOneMessage() {
    // The hook is optional, and calling an empty std::function would throw.
    if (m_pumpHook)
        m_pumpHook();
    CQtDialogPlatform::PumpOneMessage();
}

// The template is handed over with the dialog's event sink, so clicks on the window reach the
// dialog's code. The exposure wait comes before any test input; a timeout only warns, and the test
// goes on.
CShownDialog::CShownDialog() {
    platform.Create(UpgradeUtilityDialogTemplate(), dialog.Events());
    if (!QTest::qWaitForWindowExposed(Window()))
        qWarning("the dialog was never exposed");
}

QWidget* CShownDialog::Window() const {
    return platform.Window();
}

// The cast gives null when the control is not a push button, and Click passes the result straight
// on, so Click needs the id of a button.
QPushButton* CShownDialog::Button(int nControlId) const {
    return qobject_cast<QPushButton*>(platform.Control(nControlId));
}

QComboBox* CShownDialog::PortList() const {
    return qobject_cast<QComboBox*>(platform.Control(kIdComboPort));
}

QPlainTextEdit* CShownDialog::StatusBox() const {
    return qobject_cast<QPlainTextEdit*>(platform.Control(kIdEditStatus));
}

QProgressBar* CShownDialog::ProgressBar() const {
    return qobject_cast<QProgressBar*>(platform.Control(kIdProgress));
}

QString CShownDialog::Text(int nControlId) const {
    return ToQString(platform.GetControlText(nControlId));
}

void CShownDialog::Click(int nControlId) {
    QTest::mouseClick(Button(nControlId), Qt::LeftButton);
}

void CShownDialog::Browse(const QString& path) {
    // Only a null QString cancels: an empty but non-null one is queued as a path. The answer must
    // be queued before the click, since the dialog takes it while handling Browse.
    if (path.isNull())
        platform.QueueCancel();
    else
        platform.QueueFile(path);
    Click(kIdButtonBrowse);
}

void CShownDialog::SelectPort(int nPortNumber) {
    // Rows count from 0 and ports from 1, so COM1 is row 0. This relies on the list holding the
    // ports in order without gaps.
    PortList()->setCurrentIndex(nPortNumber - 1);
}

DialogSnapshot TakeSnapshot(const CShownDialog& shown) {
    // The values follow the field order of DialogSnapshot. The three flags are neighbouring bools,
    // so a swapped pair would still compile.
    return {shown.Text(kIdOk), shown.Enabled(kIdOk), shown.Enabled(kIdButtonBrowse),
            shown.Enabled(kIdComboPort), shown.Text(kIdEditStatus)};
}

char* toString(const DialogSnapshot& snapshot) {
    const QString text = QStringLiteral("{\"%1\", upgrade %2, browse %3, ports %4, \"%5\"}")
                             .arg(snapshot.caption)
                             .arg(snapshot.bUpgradeEnabled ? "on" : "off")
                             .arg(snapshot.bBrowseEnabled ? "on" : "off")
                             .arg(snapshot.bPortListEnabled ? "on" : "off")
                             .arg(Visible(snapshot.status));
    // QCOMPARE frees the text with delete[], which matches the allocation qstrdup makes.
    return qstrdup(text.toUtf8().constData());
}

QByteArray ImageBytes(int payloadSize, std::uint8_t hasVersion, std::uint8_t year,
                      std::uint8_t month, std::uint8_t day, std::uint8_t signature) {
    const Bytes bytes = MakeImageBytes(static_cast<std::uint32_t>(payloadSize), hasVersion, year,
                                       month, day, signature);
    // This constructor copies the data, so the result outlives the local bytes; the explicit size
    // keeps zero bytes inside the image.
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QString Visible(QString text) {
    text.replace(QStringLiteral("\r"), QStringLiteral("\\r"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\\n"));
    return text;
}

CLinkedDeviceSim::~CLinkedDeviceSim() {
    // There is no process when Start was never called or was given an empty program name.
    if (m_pProcess == nullptr)
        return;
    // Asked to end first, as a terminal's close would; killed when it does not.
    m_pProcess->Signal(SIGTERM);
    m_pProcess->Wait(std::chrono::seconds(5));
}

QString CLinkedDeviceSim::Program() {
#ifdef DEVICE_SIM_PATH
    return QStringLiteral(DEVICE_SIM_PATH);
#else
    return QString();
#endif
}

bool CLinkedDeviceSim::Start(const QString& linkPath, const QStringList& arguments,
                             const QString& program) {
    if (program.isEmpty()) {
        m_error = QStringLiteral("device-sim is not part of this build");
        return false;
    }
    std::vector<std::string> words;
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    // The process is kept even when a later check fails, so the destructor still ends it.
    m_pProcess =
        std::make_unique<LinkedDeviceSim>(program.toStdString(), linkPath.toStdString(), "", words);
    if (!m_pProcess->Started()) {
        m_error = QStringLiteral("device-sim did not start: ") +
                  QString::fromStdString(m_pProcess->Err());
        return false;
    }
    // Its first line names the pseudo-terminal it made.
    const std::string& firstLine = m_pProcess->FarEnd();
    if (firstLine.empty()) {
        m_error = QStringLiteral("device-sim told no pseudo-terminal: ") +
                  QString::fromStdString(m_pProcess->Err());
        return false;
    }
    m_slavePath = QString::fromStdString(firstLine).trimmed();
    // Polls up to 100 times, 50 ms apart, so about 5 seconds at most. A new QFileInfo each time
    // avoids a cached answer, and the check after the loop tells a found link from a timeout.
    for (int i = 0; i < 100 && !QFileInfo(linkPath).isSymLink(); ++i)
        QTest::qSleep(50);
    if (!QFileInfo(linkPath).isSymLink()) {
        m_error = QStringLiteral("device-sim made no link at ") + linkPath;
        return false;
    }
    return true;
}

bool CLinkedDeviceSim::WaitForEnd(int nMilliseconds) {
    if (m_pProcess == nullptr)
        return false;
    m_pProcess->Wait(std::chrono::milliseconds(nMilliseconds));
    // Only hanging and death by a signal count against it; the exit code is not looked at.
    return !m_pProcess->Hung() && !m_pProcess->Signalled();
}

QImage WithTitleBar(QWidget* window, const QIcon& icon, bool bMaximiseBox) {
    constexpr int kCaptionHeight = 30;
    constexpr int kBoxSpacing = 32;
    const QImage client = window->grab().toImage();
    // One pixel of the grey fill stays visible as the border. A 400 by 300 client gives a 402 by
    // 331 picture: the bar takes rows 1 to 29, the client rows 30 to 329, and row 330 is the lower
    // edge.
    QImage framed(client.width() + 2, client.height() + kCaptionHeight + 1,
                  QImage::Format_ARGB32_Premultiplied);
    framed.fill(QColor(0x9a, 0x9a, 0x9a));
    QPainter painter(&framed);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRect bar(1, 1, client.width(), kCaptionHeight - 1);
    QLinearGradient gradient(bar.topLeft(), bar.bottomLeft());
    gradient.setColorAt(0.0, QColor(0xf4, 0xf4, 0xf4));
    gradient.setColorAt(1.0, QColor(0xe0, 0xe0, 0xe0));
    painter.fillRect(bar, gradient);

    const int iconSize = 16;
    painter.drawPixmap(bar.left() + 8, bar.top() + (bar.height() - iconSize) / 2,
                       icon.pixmap(iconSize, iconSize));
    QFont captionFont = window->font();
    captionFont.setPointSize(9);
    captionFont.setBold(true);
    painter.setFont(captionFont);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    // Room kept free of caption text at the right. In a bar 400 wide, close is centred at x 382
    // and minimise at 350, or at 318 when a maximise box stands between, so the text stops short
    // of the leftmost box.
    const int boxesWidth = bMaximiseBox ? 110 : 70;
    painter.drawText(bar.adjusted(32, 0, -boxesWidth, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window->windowTitle());

    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    const int y = bar.top() + bar.height() / 2;
    const int closeX = bar.right() - 18;
    painter.drawLine(closeX - 5, y - 5, closeX + 5, y + 5);
    painter.drawLine(closeX - 5, y + 5, closeX + 5, y - 5);
    int minimiseX = closeX - kBoxSpacing;
    if (bMaximiseBox) {
        painter.drawRect(minimiseX - 5, y - 5, 10, 10);
        minimiseX -= kBoxSpacing;
    }
    painter.drawLine(minimiseX - 5, y + 4, minimiseX + 5, y + 4);

    painter.drawImage(1, kCaptionHeight, client);
    // The painter would otherwise still be active on framed when it is returned.
    painter.end();
    return framed;
}
