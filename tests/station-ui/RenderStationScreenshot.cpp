// render-station-screenshot: draws the station window after a real run with mixed results and
// saves it as a PNG, for the README. It runs the real window and engine offscreen at 96 DPI
// against eight simulated devices: five pass, one answers a data block with NAK, one is still
// being upgraded over a slow line, and COM8 has no device at all.
//
//   render-station-screenshot --out docs/screenshot-station.png

#include "tests/station-ui/StationTestSupport.h"
#include "tests/ui/UiTestSupport.h"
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

constexpr int kCaptionHeight = 30;
constexpr int kPorts = 8;

// Offscreen there is no window manager, so the title bar is drawn here: the icon, the caption,
// and the minimise, maximise and close boxes of a main window.
QImage WithTitleBar(QWidget* window) {
    const QImage client = window->grab().toImage();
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
    painter.drawPixmap(bar.left() + 8, bar.top() + (bar.height() - 16) / 2,
                       QApplication::windowIcon().pixmap(16, 16));
    QFont captionFont = window->font();
    captionFont.setPointSize(9);
    captionFont.setBold(true);
    painter.setFont(captionFont);
    painter.setPen(QColor(0x20, 0x20, 0x20));
    painter.drawText(bar.adjusted(32, 0, -110, 0), Qt::AlignVCenter | Qt::AlignLeft,
                     window->windowTitle());
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    const int y = bar.top() + bar.height() / 2;
    const int closeX = bar.right() - 18;
    painter.drawLine(closeX - 5, y - 5, closeX + 5, y + 5);
    painter.drawLine(closeX - 5, y + 5, closeX + 5, y - 5);
    const int maximiseX = closeX - 32;
    painter.drawRect(maximiseX - 5, y - 5, 10, 10);
    const int minimiseX = maximiseX - 32;
    painter.drawLine(minimiseX - 5, y + 4, minimiseX + 5, y + 4);
    painter.drawImage(1, kCaptionHeight, client);
    painter.end();
    return framed;
}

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

    CStationWindow window(MakeUpgradeStation);
    window.resize(1440, 900);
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
    const QImage picture = WithTitleBar(&window);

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
