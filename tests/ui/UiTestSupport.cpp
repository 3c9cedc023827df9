#include "tests/ui/UiTestSupport.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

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
    if (m_pumpHook)
        m_pumpHook();
    CQtDialogPlatform::PumpOneMessage();
}

CShownDialog::CShownDialog() {
    platform.Create(UpgradeUtilityDialogTemplate(), dialog.Events());
    if (!QTest::qWaitForWindowExposed(Window()))
        qWarning("the dialog was never exposed");
}

QWidget* CShownDialog::Window() const {
    return platform.Window();
}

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
    if (path.isNull())
        platform.QueueCancel();
    else
        platform.QueueFile(path);
    Click(kIdButtonBrowse);
}

void CShownDialog::SelectPort(int nPortNumber) {
    PortList()->setCurrentIndex(nPortNumber - 1);
}

DialogSnapshot TakeSnapshot(const CShownDialog& shown) {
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
    return qstrdup(text.toUtf8().constData());
}

QByteArray ImageBytes(int payloadSize, std::uint8_t hasVersion, std::uint8_t year,
                      std::uint8_t month, std::uint8_t day, std::uint8_t signature) {
    QByteArray bytes(16 + payloadSize, '\0');
    bytes[0] = static_cast<char>(signature);
    bytes[1] = static_cast<char>(hasVersion);
    bytes[2] = static_cast<char>(year);
    bytes[3] = static_cast<char>(month);
    bytes[4] = static_cast<char>(day);
    for (int i = 0; i < payloadSize; ++i)
        bytes[16 + i] = static_cast<char>((i % 251) ^ 0x5A);
    return bytes;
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

CDeviceSim::~CDeviceSim() {
    if (m_pProcess == nullptr)
        return;
    if (m_pProcess->state() != QProcess::NotRunning) {
        m_pProcess->terminate();
        if (!m_pProcess->waitForFinished(5000)) {
            m_pProcess->kill();
            m_pProcess->waitForFinished(5000);
        }
    }
    delete m_pProcess;
}

QString CDeviceSim::Program() {
#ifdef UPGRADE_DEVICE_SIM
    return QStringLiteral(UPGRADE_DEVICE_SIM);
#else
    return QString();
#endif
}

bool CDeviceSim::Start(const QString& linkPath, const QStringList& arguments,
                       const QString& program) {
    if (program.isEmpty()) {
        m_error = QStringLiteral("device-sim is not part of this build");
        return false;
    }
    m_pProcess = new QProcess;
    m_pProcess->setProcessChannelMode(QProcess::SeparateChannels);
    m_pProcess->setProgram(program);
    m_pProcess->setArguments(QStringList{QStringLiteral("--link"), linkPath} + arguments);
    m_pProcess->start();
    if (!m_pProcess->waitForStarted(10000)) {
        m_error = QStringLiteral("device-sim did not start: ") + m_pProcess->errorString();
        return false;
    }
    // Its first line names the pseudo-terminal it made.
    while (!m_pProcess->canReadLine()) {
        if (!m_pProcess->waitForReadyRead(10000)) {
            m_error = QStringLiteral("device-sim told no pseudo-terminal: ") +
                      QString::fromLocal8Bit(m_pProcess->readAllStandardError());
            return false;
        }
    }
    m_slavePath = QString::fromLocal8Bit(m_pProcess->readLine()).trimmed();
    for (int i = 0; i < 100 && !QFileInfo(linkPath).isSymLink(); ++i)
        QTest::qSleep(50);
    if (!QFileInfo(linkPath).isSymLink()) {
        m_error = QStringLiteral("device-sim made no link at ") + linkPath;
        return false;
    }
    return true;
}

bool CDeviceSim::WaitForEnd(int nMilliseconds) {
    return m_pProcess != nullptr && m_pProcess->waitForFinished(nMilliseconds) &&
           m_pProcess->exitStatus() == QProcess::NormalExit;
}
