/*
 * Carries the station's set-up between the model's UTF-8 strings and QSettings. Load and Save use
 * the same keys and must change together, or a value is written that is never read back. Both open
 * the default store, so the application's organisation and program names must be set before either
 * is called.
 */
#include "ui/station/QtSetupStore.h"

#include "ui/station-model/ReportFolder.h"
#include "ui/station/QtText.h"

#include <QSettings>
#include <QStringList>

StationSetup LoadStationSetup() {
    const QSettings settings;
    StationSetup setup;
    setup.imagePath = settings.value(QStringOf(setup_keys::kImage)).toString().toStdString();
    // A missing key gives no ports. A single port held as a plain string still converts to a list
    // of one.
    for (const QString& label : settings.value(QStringOf(setup_keys::kPorts)).toStringList())
        setup.ports.push_back(label.toStdString());
    setup.profile = settings.value(QStringOf(setup_keys::kProfile), QStringOf(kDefaultProfile))
                        .toString()
                        .toStdString();
    // The model holds the speed as text and the store as a number, so "115200" is saved as 115200
    // and turned back into text here. The default applies only while the key is missing.
    setup.speed =
        std::to_string(settings.value(QStringOf(setup_keys::kSpeed), kDefaultLineSpeed).toUInt());
    setup.reportFolder =
        settings.value(QStringOf(setup_keys::kReportFolder), QStringOf(DefaultReportFolder()))
            .toString()
            .toStdString();
    setup.database = settings.value(QStringOf(setup_keys::kDatabase)).toString().toStdString();
    setup.serialPool = settings.value(QStringOf(setup_keys::kSerialPool)).toString().toStdString();
    return setup;
}

// Writes every field, even an empty one, so the defaults in LoadStationSetup no longer apply after
// the first save.
void SaveStationSetup(const StationSetup& setup) {
    QSettings settings;
    settings.setValue(QStringOf(setup_keys::kImage), QStringOf(setup.imagePath));
    QStringList ports;
    for (const std::string& label : setup.ports)
        ports.append(QStringOf(label));
    settings.setValue(QStringOf(setup_keys::kPorts), ports);
    settings.setValue(QStringOf(setup_keys::kProfile), QStringOf(setup.profile));
    settings.setValue(QStringOf(setup_keys::kSpeed), QStringOf(setup.speed).toUInt());
    settings.setValue(QStringOf(setup_keys::kReportFolder), QStringOf(setup.reportFolder));
    settings.setValue(QStringOf(setup_keys::kDatabase), QStringOf(setup.database));
    settings.setValue(QStringOf(setup_keys::kSerialPool), QStringOf(setup.serialPool));
}
