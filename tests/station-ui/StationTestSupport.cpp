#include "tests/station-ui/StationTestSupport.h"

#include "tests/ui/UiTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

CSimulatedDevices::~CSimulatedDevices() {
    End();
}

bool CSimulatedDevices::Start(const QString& linkPath, const QStringList& arguments) {
    const QString program = CDeviceSim::Program();
    if (program.isEmpty()) {
        m_error = QStringLiteral("device-sim is not part of this build");
        return false;
    }
    m_pProcess = std::make_unique<QProcess>();
    m_pProcess->setProgram(program);
    m_pProcess->setArguments(
        QStringList{QStringLiteral("--link"), linkPath, QStringLiteral("--quiet")} + arguments);
    m_pProcess->start();
    if (!m_pProcess->waitForStarted(10000)) {
        m_error = QStringLiteral("device-sim did not start: ") + m_pProcess->errorString();
        return false;
    }
    while (!m_pProcess->canReadLine()) {
        if (!m_pProcess->waitForReadyRead(10000)) {
            m_error = QStringLiteral("device-sim told no pseudo-terminal: ") +
                      QString::fromLocal8Bit(m_pProcess->readAllStandardError());
            return false;
        }
    }
    for (int i = 0; i < 100 && !QFileInfo(linkPath).isSymLink(); ++i)
        QTest::qSleep(50);
    if (!QFileInfo(linkPath).isSymLink()) {
        m_error = QStringLiteral("device-sim made no link at ") + linkPath;
        return false;
    }
    return true;
}

void CSimulatedDevices::End() {
    if (m_pProcess == nullptr)
        return;
    if (m_pProcess->state() != QProcess::NotRunning) {
        m_pProcess->terminate();
        if (!m_pProcess->waitForFinished(5000)) {
            m_pProcess->kill();
            m_pProcess->waitForFinished(5000);
        }
    }
    m_stderr += m_pProcess->readAllStandardError();
    m_pProcess.reset();
}

QStringList CSimulatedDevices::Verdicts() {
    if (m_pProcess != nullptr)
        m_stderr += m_pProcess->readAllStandardError();
    QStringList verdicts;
    for (const QByteArray& line : m_stderr.split('\n'))
        if (line.startsWith("device-sim: received") || line.startsWith("device-sim: FAILED"))
            verdicts.append(QString::fromLocal8Bit(line));
    return verdicts;
}

QByteArray PayloadOf(const QString& imagePath) {
    QFile file(imagePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().mid(16);
}
