/*
 * Runs a simulator process behind a linked pseudo-terminal and points the station's settings, data
 * and ports at a temporary folder. Start launches the process and checks its terminal and link,
 * End stops it, and Verdicts picks the results out of its error output. The process object is kept
 * from Start on, so its output can still be read after End.
 */
#include "tests/station-ui/StationTestSupport.h"

#include "tests/support/ImageBytes.h"
#include "tests/ui/UiTestSupport.h"

#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <csignal>
#include <sstream>

CSimulatedDevices::~CSimulatedDevices() {
    End();
}

bool CSimulatedDevices::Start(const QString& linkPath, const QStringList& arguments) {
    const QString program = CLinkedDeviceSim::Program();
    if (program.isEmpty()) {
        m_error = QStringLiteral("device-sim is not part of this build");
        return false;
    }
    std::vector<std::string> words = {"--quiet"};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    m_pProcess =
        std::make_unique<LinkedDeviceSim>(program.toStdString(), linkPath.toStdString(), "", words);
    // Both failure returns below leave m_pProcess set, so the destructor still ends a simulator
    // that started only halfway.
    if (m_pProcess->FarEnd().empty()) {
        m_error = QStringLiteral("device-sim told no pseudo-terminal: ") +
                  QString::fromStdString(m_pProcess->Err());
        return false;
    }
    if (!QFileInfo(linkPath).isSymLink()) {
        m_error = QStringLiteral("device-sim made no link at ") + linkPath;
        return false;
    }
    return true;
}

void CSimulatedDevices::End() {
    // Makes a second call harmless, such as the destructor's after a test has called End itself.
    if (m_pProcess == nullptr || m_pProcess->Ended())
        return;
    m_pProcess->Signal(SIGTERM);
    m_pProcess->Wait(std::chrono::seconds(5));
}

QStringList CSimulatedDevices::Verdicts() const {
    QStringList verdicts;
    if (m_pProcess == nullptr)
        return verdicts;
    std::istringstream err(m_pProcess->Err());
    // Output order is kept, so entry 0 is the first verdict printed.
    for (std::string line; std::getline(err, line);)
        if (line.starts_with("device-sim: received") || line.starts_with("device-sim: FAILED"))
            verdicts.append(QString::fromStdString(line));
    return verdicts;
}

QByteArray PayloadOf(const QString& imagePath) {
    const Bytes payload = PayloadOf(ReadFileBytes(imagePath.toStdString()));
    // QByteArray copies the bytes, so the result outlives the local payload.
    return QByteArray(reinterpret_cast<const char*>(payload.data()),
                      static_cast<qsizetype>(payload.size()));
}

void KeepStationStateIn(const QTemporaryDir& folder) {
    // Call this before the window is created: setPath does not affect QSettings objects that
    // already exist.
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder.filePath("config"));
    qputenv("XDG_CONFIG_HOME", folder.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", folder.filePath("data").toLocal8Bit());
    qputenv("UPGRADE_PORT_DIR", folder.path().toLocal8Bit());
    qputenv("UPGRADE_TEST_SYSROOT", folder.filePath("root").toLocal8Bit());
}
