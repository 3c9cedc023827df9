// upgrade-station: the production-line window. Every chosen port upgrades each device that asks
// for firmware, one after another, with the same transfer as the upgrade dialog.

#include "common/ProductInfo.h"
#include "ui/resources/IconArt.h"
#include "ui/station/StationWindow.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    // Answered before any window: no display is needed to ask a program its version.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs(ProductInfo::VersionLine("upgrade-station").c_str(), stdout);
        return 0;
    }
    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("upgrade-utility"));
    QCoreApplication::setApplicationName(QStringLiteral("upgrade-station"));
    QGuiApplication::setDesktopFileName(QStringLiteral("upgrade-station"));

    QIcon icon;
    for (int size : icon_art::kIconSizes)
        icon.addFile(QStringLiteral(":/station-icons/upgrade-station-%1.png").arg(size));
    QApplication::setWindowIcon(icon);

    CStationWindow window(MakeUpgradeStationEngine);
    window.show();
    return application.exec();
}
