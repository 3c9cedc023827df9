// render-screenshot: draws the dialog as the operator sees it after a successful upgrade and
// saves it as a PNG, for the README. It runs the real window offscreen at 96 DPI against the
// simulated device: a sample image is picked in Browse, COM1 is chosen and Upgrade clicked.
//
//   render-screenshot --out docs/screenshot-linux.png [--device-sim PATH]

#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "render-screenshot: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QString outPath;
    QString simulator = CLinkedDeviceSim::Program();
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString option = QString::fromLocal8Bit(argv[i]);
        if (option == "--out")
            outPath = QString::fromLocal8Bit(argv[i + 1]);
        else if (option == "--device-sim")
            simulator = QString::fromLocal8Bit(argv[i + 1]);
        else
            return Fail("usage: render-screenshot --out FILE.png [--device-sim PATH]");
    }
    if (outPath.isEmpty())
        return Fail("usage: render-screenshot --out FILE.png [--device-sim PATH]");
    if (simulator.isEmpty())
        return Fail("device-sim is not part of this build; name it with --device-sim");

    // The picture must not depend on the machine's display: offscreen, 96 DPI, no scaling.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qputenv("QT_SCALE_FACTOR", "1");
    qputenv("QT_FONT_DPI", "96");
    QApplication application(argc, argv);
    if (QApplication::primaryScreen()->logicalDotsPerInch() != 96)
        std::fprintf(stderr, "render-screenshot: note: the screen reports %.0f DPI\n",
                     QApplication::primaryScreen()->logicalDotsPerInch());

    QTemporaryDir folder;
    if (!folder.isValid())
        return Fail("cannot make a temporary folder");
    qputenv("UPGRADE_PORT_DIR", folder.path().toLocal8Bit());
    // The image lies in a folder of a fixed name, so that the path in the picture, and with it
    // the picture, is the same on every run.
    const QString imageFolder = QDir::tempPath() + QStringLiteral("/firmware");
    const QString imagePath = imageFolder + QStringLiteral("/brintax-pro-240630.bin");
    if (!QDir().mkpath(imageFolder) ||
        !WriteFile(imagePath, ImageBytes(24 * 1024 + 300, 1, 24, 6, 30)))
        return Fail("cannot write the sample image");

    CLinkedDeviceSim device;
    if (!device.Start(folder.filePath(QStringLiteral("COM1")), {}, simulator))
        return Fail(qPrintable(device.Error()));

    CShownDialog shown;
    shown.Browse(imagePath);
    shown.SelectPort(1);
    shown.Click(kIdOk);
    QTest::qWait(50);
    if (!shown.Text(kIdEditStatus).endsWith(QStringLiteral("Upgrade successful!\r\n")))
        return Fail(qPrintable(QStringLiteral("the upgrade did not succeed: ") +
                               Visible(shown.Text(kIdEditStatus))));

    const QImage picture = WithTitleBar(shown.Window(), shown.Window()->windowIcon(), false);
    QFile::remove(imagePath);
    QDir().rmdir(imageFolder); // only when nothing else lies there
    if (!picture.save(outPath, "PNG"))
        return Fail(qPrintable(QStringLiteral("cannot write ") + outPath));
    std::printf("%s\n", qPrintable(outPath));
    return 0;
}
