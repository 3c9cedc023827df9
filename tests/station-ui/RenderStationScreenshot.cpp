// render-station-screenshot: draws the station window after a real run with mixed results and
// saves it as a PNG, for the README. It runs the real window and engine offscreen at 96 DPI
// against eight simulated devices: five pass, one answers a data block with NAK, one is still
// being upgraded over a slow line, and COM8 has no device at all.
//
//   render-station-screenshot --out docs/screenshot-station.png

#include "tests/station-ui/StationTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/station-model/StationLook.h"
#include "ui/station/PortTile.h"
#include "ui/station/StationWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPorts = 8;

int Fail(const QString& what) {
    std::fprintf(stderr, "render-station-screenshot: %s\n", qPrintable(what));
    return 1;
}

QString LabelText(const CStationWindow& window, const char* name) {
    return window.findChild<QLabel*>(QString::fromLatin1(name))->text();
}

} // namespace

int main(int argc, char** argv) {
    QString outPath;
    if (argc == 3 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--out"))
        outPath = QString::fromLocal8Bit(argv[2]);
    else
        return Fail(QStringLiteral("usage: render-station-screenshot --out FILE.png"));

    // The picture must not depend on the machine's display: offscreen, 96 DPI, no scaling.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_FONT_DPI", "96");
    QApplication application(argc, argv);
    QIcon icon;
    for (int size : {16, 32, 48, 256})
        icon.addFile(QStringLiteral(":/station-icons/upgrade-station-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    // Nothing of the user's: set-up store, reports and ports live in a temporary folder.
    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail(QStringLiteral("cannot make a temporary folder"));
    KeepStationStateIn(folder);
    // Fixed paths, so that the set-up row reads the same on every run.
    const QString imageFolder = QDir::tempPath() + QStringLiteral("/firmware");
    const QString imagePath = imageFolder + QStringLiteral("/brintax-pro-240630.bin");
    const QString reportFolder = QDir::tempPath() + QStringLiteral("/station-reports");
    if (!QDir().mkpath(imageFolder) ||
        !WriteFile(imagePath, ImageBytes(32 * 1024 - 200, 1, 24, 6, 30)))
        return Fail(QStringLiteral("cannot write the sample image"));

    std::vector<std::unique_ptr<CSimulatedDevices>> devices;
    for (int port = 1; port < kPorts; ++port) {
        QStringList arguments{"--units", "2",      "--gap",
                              "600",     "--baud", port == 7 ? "19200" : "115200"};
        if (port == 6)
            arguments << "--fault"
                      << "nak-block:30"; // fails about when the others pass
        devices.push_back(std::make_unique<CSimulatedDevices>());
        if (!devices.back()->Start(folder.filePath(QStringLiteral("COM%1").arg(port)), arguments))
            return Fail(devices.back()->Error());
    }

    CStationWindow window(MakeUpgradeStationEngine);
    window.resize(station_look::kWindowWidth, station_look::kWindowHeight);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return Fail(QStringLiteral("the window was not shown"));
    window.SetImagePath(imagePath);
    QStringList ports;
    for (int port = 1; port <= kPorts; ++port)
        ports.append(QStringLiteral("COM%1").arg(port));
    window.ChoosePorts(ports);
    window.findChild<QLineEdit*>(QStringLiteral("reportFolder"))->setText(reportFolder);
    window.Start();
    if (!window.IsRunning())
        return Fail(QStringLiteral("the station did not start: ") + LabelText(window, "problem"));

    // The picture is taken once the five good devices and the faulty one have ended, while
    // their results still show and the slow one is on its way.
    QElapsedTimer clock;
    clock.start();
    while (!(LabelText(window, "totalPassed") == QStringLiteral("Passed 5") &&
             LabelText(window, "totalFailed") == QStringLiteral("Failed 1"))) {
        if (clock.elapsed() > 60000)
            return Fail(QStringLiteral("the run did not end as planned: ") +
                        LabelText(window, "totalPassed") + QStringLiteral(", ") +
                        LabelText(window, "totalFailed"));
        QTest::qWait(20);
    }
    QTest::qWait(150); // one more refresh of every tile
    const QImage picture = WithTitleBar(&window, QApplication::windowIcon(), true);

    window.Stop();
    while (window.IsRunning() && clock.elapsed() < 70000)
        QTest::qWait(20);
    QFile::remove(window.ReportPath());
    QDir().rmdir(reportFolder);
    QFile::remove(imagePath);
    QDir().rmdir(imageFolder); // only when nothing else lies there
    if (!picture.save(outPath, "PNG"))
        return Fail(QStringLiteral("cannot write ") + outPath);
    std::printf("%s\n", qPrintable(outPath));
    return 0;
}
