// The window reaching a device through the operator's lasting COM mapping: no variable set, the
// mapping made with upgrade-cli --map-port, as a technician does once after plugging in an
// adapter.

#include "tests/support/ChildProcess.h"
#include "tests/ui/UiTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class CDialogMappedPortTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void upgradeReachesTheMappedComPort();
};

void CDialogMappedPortTest::initTestCase() {
    if (CLinkedDeviceSim::Program().isEmpty())
        QSKIP("device-sim is not part of this build");
    // The port list follows the mapping folder only while no session folder is given.
    qunsetenv("UPGRADE_PORT_DIR");
}

void CDialogMappedPortTest::upgradeReachesTheMappedComPort() {
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QByteArray image = ImageBytes(3000, 1, 25, 1, 31);
    const QString imagePath = config.filePath("image.bin");
    QVERIFY(WriteFile(imagePath, image));
    const QString received = config.filePath("received.bin");

    CLinkedDeviceSim device;
    QVERIFY2(device.Start(config.filePath("sim-line"), {"--out", received}),
             qPrintable(device.Error()));
    const CommandResult mapPort =
        RunCommand(UPGRADE_CLI_PATH, {"--map-port", "COM3", device.SlavePath().toStdString()},
                   {"XDG_CONFIG_HOME=" + config.path().toStdString()});
    QVERIFY2(mapPort.exitCode == 0, mapPort.err.c_str());
    QCOMPARE(QFile::symLinkTarget(config.filePath("upgrade-utility/ports/COM3")),
             device.SlavePath());

    CShownDialog shown;
    shown.Browse(imagePath);
    shown.SelectPort(3);
    shown.Click(kIdOk);

    QCOMPARE(Visible(shown.Text(kIdEditStatus)),
             Visible("Connecting.... Connected.\r\nInitializing.... Complete.\r\nUpgrading....\r\n"
                     "Upgrade successful!\r\n"));
    QVERIFY(device.WaitForEnd(10000));
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image.mid(16));
}

QTEST_MAIN(CDialogMappedPortTest)
#include "DialogMappedPortTest.moc"
