// The station window on the real station engine against simulated devices on pseudo-terminals:
// a mixed run whose tiles, totals, list and report file must agree with what the devices
// received, a second device on a port after the first has left, a port that does not exist,
// the GUI thread turning all the while, Stop in the middle of units, and a U-Boot-like board
// taken with the uboot profile from its banner to its verified image.

#include "serial/SerialPort.h"
#include "tests/station-ui/StationTestSupport.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/station/PortTile.h"
#include "ui/station/StationWindow.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <map>
#include <memory>
#include <vector>

namespace {

// Watches the window from a timer of the test's own, as an operator's eye would: every change
// of a tile's words and detail, in order, and how regularly the GUI thread came round.
class CWindowWatch {
public:
    static constexpr int kIntervalMs = 10;

    explicit CWindowWatch(const CStationWindow& window) : m_pWindow(&window) {
        m_timer.setInterval(kIntervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { Look(); });
        m_clock.start();
        m_timer.start();
    }

    // What tile i showed, one entry per change: "Upgrading", "Passed", "Failed: Error occurs!".
    QStringList Seen(std::size_t i) const {
        auto found = m_seen.find(i);
        return found == m_seen.end() ? QStringList{} : found->second;
    }
    // Tile i's line of detail, one entry per change.
    QStringList Details(std::size_t i) const {
        auto found = m_details.find(i);
        return found == m_details.end() ? QStringList{} : found->second;
    }
    // Empty when tile i showed these looks in this order (others may come between); else all it
    // showed.
    QString Unseen(std::size_t i, const QStringList& order) const {
        const QStringList seen = Seen(i);
        int at = 0;
        for (const QString& look : seen)
            if (at < order.size() && look == order[at])
                ++at;
        return at == order.size() ? QString() : seen.join(QStringLiteral(" | "));
    }
    int Ticks() const { return m_nTicks; }
    qint64 LongestGapMs() const { return m_nLongestGap; }
    double Seconds() const { return static_cast<double>(m_clock.elapsed()) / 1000.0; }

private:
    void Look() {
        const qint64 now = m_clock.elapsed();
        m_nLongestGap = std::max(m_nLongestGap, now - m_nLastTick);
        m_nLastTick = now;
        ++m_nTicks;
        for (std::size_t i = 0; i < m_pWindow->Tiles().size(); ++i) {
            const CPortTile* tile = m_pWindow->Tiles()[i];
            QString look = tile->StateWords();
            if (tile->StateWords() == QStringLiteral("Failed"))
                look += QStringLiteral(": ") + tile->DetailText();
            QStringList& seen = m_seen[i];
            if (seen.isEmpty() || seen.back() != look)
                seen.append(look);
            QStringList& details = m_details[i];
            if (details.isEmpty() || details.back() != tile->DetailText())
                details.append(tile->DetailText());
        }
    }

    const CStationWindow* m_pWindow;
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_nLastTick = 0;
    qint64 m_nLongestGap = 0;
    int m_nTicks = 0;
    std::map<std::size_t, QStringList> m_seen;
    std::map<std::size_t, QStringList> m_details;
};

QList<QJsonObject> ReadReport(const QString& path) {
    QList<QJsonObject> records;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    return records;
}

QString Text(const CStationWindow& window, const char* labelName) {
    return window.findChild<QLabel*>(QString::fromLatin1(labelName))->text();
}

} // namespace

class CStationRunTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void mixedRunAgreesWithTheDevices();
    void stopEndsUnitsInFlightAndFreesThePorts();
    void ubootProfileTakesABoardFromItsBannerToVerified();
    void aProfileStepShowsOnTheTileWhileItRuns();
    void serialsCountDownOnTheTilesUntilThePoolIsEmpty();

private:
    QString Link(int nPort) const {
        return m_pFolder->filePath(QStringLiteral("COM%1").arg(nPort));
    }
    std::unique_ptr<CStationWindow> ShowWindow(const QString& image, const QStringList& ports);

    std::unique_ptr<QTemporaryDir> m_pFolder;
};

// Every test here runs against device-sim.
void CStationRunTest::initTestCase() {
    if (CLinkedDeviceSim::Program().isEmpty())
        QSKIP("device-sim is not part of this build");
}

void CStationRunTest::init() {
    m_pFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pFolder->isValid());
    KeepStationStateIn(*m_pFolder);
}

void CStationRunTest::cleanup() {
    m_pFolder.reset();
}

std::unique_ptr<CStationWindow> CStationRunTest::ShowWindow(const QString& image,
                                                            const QStringList& ports) {
    auto window = std::make_unique<CStationWindow>(MakeUpgradeStationEngine);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    window->SetImagePath(image);
    window->ChoosePorts(ports);
    return window;
}

void CStationRunTest::mixedRunAgreesWithTheDevices() {
    // 24 blocks on a line paced at 115200 bit/s: about two seconds a unit.
    const QString image = m_pFolder->filePath("image.bin");
    QVERIFY(WriteFile(image, ImageBytes(24 * 1024 - 100)));
    const QByteArray payload = PayloadOf(image);

    // COM1: a device, silence (it leaves), a second device. COM2, COM3: one device each that
    // stays silent afterwards. COM4: a device that answers block 3 with NAK. COM5: nothing.
    const QStringList paced{"--baud", "115200", "--gap"};
    std::vector<std::unique_ptr<CSimulatedDevices>> devices;
    const QList<QStringList> arguments{
        paced + QStringList{"3", "--units", "2", "--out", m_pFolder->filePath("com1.bin")},
        paced + QStringList{"600", "--units", "2", "--out", m_pFolder->filePath("com2.bin")},
        paced + QStringList{"600", "--units", "2", "--out", m_pFolder->filePath("com3.bin")},
        paced + QStringList{"600", "--units", "2", "--fault", "nak-block:3"},
    };
    for (int i = 0; i < arguments.size(); ++i) {
        devices.push_back(std::make_unique<CSimulatedDevices>());
        QVERIFY2(devices.back()->Start(Link(i + 1), arguments[i]),
                 qPrintable(devices.back()->Error()));
    }

    auto window = ShowWindow(image, {"COM1", "COM2", "COM3", "COM4", "COM5"});
    QVERIFY(window);
    CWindowWatch watch(*window);
    window->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY2(window->IsRunning(), qPrintable(Text(*window, "problem")));

    QTRY_COMPARE_WITH_TIMEOUT(Text(*window, "totalPassed"), QStringLiteral("Passed 4"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(Text(*window, "totalFailed"), QStringLiteral("Failed 1"), 10000);
    qInfo("GUI probe during the run: %d ticks of %d ms in %.1f s, longest gap %lld ms",
          watch.Ticks(), CWindowWatch::kIntervalMs, watch.Seconds(), watch.LongestGapMs());
    // A GUI thread that waited for a port would stand still for a unit (two seconds) or a read
    // (four).
    QVERIFY2(watch.LongestGapMs() < 1000, qPrintable(QString::number(watch.LongestGapMs())));

    const auto& tiles = window->Tiles();
    QCOMPARE(tiles[0]->CountersText(), QStringLiteral("Passed 2    Failed 0"));
    QCOMPARE(tiles[1]->CountersText(), QStringLiteral("Passed 1    Failed 0"));
    QCOMPARE(tiles[2]->CountersText(), QStringLiteral("Passed 1    Failed 0"));
    QCOMPARE(tiles[3]->CountersText(), QStringLiteral("Passed 0    Failed 1"));
    QCOMPARE(tiles[4]->CountersText(), QStringLiteral("Passed 0    Failed 0"));
    QCOMPARE(tiles[4]->StateWords(), QStringLiteral("Port unavailable"));
    QCOMPARE(
        tiles[4]->DetailText(),
        QStringLiteral("No such file or directory (no such device; is the adapter plugged in?)"));
    QVERIFY(tiles[4]->accessibleName().startsWith(
        QStringLiteral("COM5: Port unavailable, No such file or directory (no such device; is "
                       "the adapter plugged in?)")));

    // What the operator saw: each result while its device was still there, then waiting again.
    auto saw = [&](std::size_t i, const QStringList& order) { return watch.Unseen(i, order); };
    // COM1's second device passed too (its counters say so) and went away with its line.
    QCOMPARE(saw(0, {"Upgrading", "Passed", "Waiting for a device", "Upgrading"}), QString());
    QCOMPARE(saw(1, {"Upgrading", "Passed", "Waiting for a device"}), QString());
    QCOMPARE(saw(3, {"Upgrading", "Failed: Error occurs!"}), QString());

    auto* events = window->findChild<QTreeWidget*>(QStringLiteral("events"));
    QCOMPARE(events->topLevelItemCount(), 5);
    QCOMPARE(events->topLevelItem(0)->text(1), QStringLiteral("COM1")); // the second device

    window->findChild<QPushButton*>(QStringLiteral("stop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 5000);

    // The report: one file a day in the user's data folder, named by the UTC date as the
    // records' times are, one line per unit, results as the devices' verdicts have them.
    QCOMPARE(window->ReportPath(),
             m_pFolder->filePath("data/upgrade-utility/reports/") +
                 QDateTime::currentDateTimeUtc().date().toString(QStringLiteral("yyyy-MM-dd")) +
                 QStringLiteral(".jsonl"));
    const QList<QJsonObject> records = ReadReport(window->ReportPath());
    QCOMPARE(records.size(), 5);
    std::map<QString, QStringList> results;
    for (const QJsonObject& record : records) {
        results[record["port"].toString()].append(record["result"].toString());
        QCOMPARE(record["payload_sha256"].toString(),
                 QString::fromLatin1(
                     QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex()));
        QCOMPARE(record["profile"].toString(), QStringLiteral("strict"));
        if (record["result"] == "failed")
            QCOMPARE(record["status"].toString(), QStringLiteral("Error occurs!"));
    }
    QCOMPARE(results["COM1"], (QStringList{"passed", "passed"}));
    QCOMPARE(results["COM2"], QStringList{"passed"});
    QCOMPARE(results["COM3"], QStringList{"passed"});
    QCOMPARE(results["COM4"], QStringList{"failed"});

    for (auto& device : devices)
        device->End();
    const QStringList verdicts1 = devices[0]->Verdicts();
    QVERIFY2(verdicts1.size() >= 2 && verdicts1[0].endsWith("intact") &&
                 verdicts1[1].endsWith("intact"),
             qPrintable(verdicts1.join('\n')));
    QVERIFY2(!devices[1]->Verdicts().isEmpty() && devices[1]->Verdicts()[0].endsWith("intact"),
             qPrintable(devices[1]->Verdicts().join('\n')));
    QVERIFY2(!devices[3]->Verdicts().isEmpty() &&
                 devices[3]->Verdicts()[0].startsWith("device-sim: FAILED"),
             qPrintable(devices[3]->Verdicts().join('\n')));
    // And the bytes themselves arrived whole.
    for (const char* received : {"com1.bin.1", "com1.bin.2", "com2.bin.1", "com3.bin.1"}) {
        QFile file(m_pFolder->filePath(QString::fromLatin1(received)));
        QVERIFY2(file.open(QIODevice::ReadOnly), received);
        QVERIFY2(file.readAll() == payload, received);
    }
}

void CStationRunTest::stopEndsUnitsInFlightAndFreesThePorts() {
    // 64 blocks at 19200 bit/s: over half a minute a unit, far longer than the test waits.
    const QString image = m_pFolder->filePath("image.bin");
    QVERIFY(WriteFile(image, ImageBytes(64 * 1024)));
    std::vector<std::unique_ptr<CSimulatedDevices>> devices;
    for (int port = 1; port <= 2; ++port) {
        devices.push_back(std::make_unique<CSimulatedDevices>());
        QVERIFY2(
            devices.back()->Start(Link(port), {"--baud", "19200", "--units", "2", "--gap", "600"}),
            qPrintable(devices.back()->Error()));
    }
    auto window = ShowWindow(image, {"COM1", "COM2"});
    QVERIFY(window);
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Text(*window, "problem")));
    for (CPortTile* tile : window->Tiles())
        QTRY_VERIFY_WITH_TIMEOUT(tile->Report().bytesAcked >= 2048, 20000);

    QElapsedTimer stopping;
    stopping.start();
    window->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 5000);
    qInfo("Stop to every worker ended: %lld ms", stopping.elapsed());
    // The engine ends within a second; a unit that waited out a read would take four.
    QVERIFY2(stopping.elapsed() < 3000, qPrintable(QString::number(stopping.elapsed())));

    for (CPortTile* tile : window->Tiles()) {
        QCOMPARE(tile->StateWords(), QStringLiteral("Interrupted"));
        QVERIFY(tile->accessibleName().contains(QStringLiteral(": Interrupted")));
    }
    // The ports are free at once: another exclusive open succeeds.
    for (int port = 1; port <= 2; ++port) {
        CSerialPort other;
        QCOMPARE(other.Open(PortAddress::Com(port)), OpenResult::Opened);
        other.Close();
    }
    const QList<QJsonObject> records = ReadReport(window->ReportPath());
    QCOMPARE(records.size(), 2);
    for (const QJsonObject& record : records)
        QCOMPARE(record["result"].toString(), QStringLiteral("interrupted"));
    QCOMPARE(Text(*window, "totalPassed"), QStringLiteral("Passed 0"));
    QCOMPARE(Text(*window, "totalFailed"), QStringLiteral("Failed 0"));
}

void CStationRunTest::ubootProfileTakesABoardFromItsBannerToVerified() {
    const QString image = m_pFolder->filePath("image.bin");
    QVERIFY(WriteFile(image, ImageBytes(20 * 1024 + 7)));
    const QByteArray payload = PayloadOf(image);
    // A U-Boot-like board that powers on when the station opens its line: a banner and the
    // autoboot countdown, then loady and crc32 at its prompt.
    CSimulatedDevices board;
    QVERIFY2(board.Start(Link(1), {"--console", "uboot", "--out", m_pFolder->filePath("com1.bin")}),
             qPrintable(board.Error()));

    auto window = ShowWindow(image, {"COM1"});
    QVERIFY(window);
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    profile->setCurrentIndex(profile->findData(QStringLiteral("uboot")));
    QCOMPARE(profile->currentText(), QStringLiteral("U-Boot"));
    CWindowWatch watch(*window);
    window->findChild<QPushButton*>(QStringLiteral("start"))->click();
    QVERIFY2(window->IsRunning(), qPrintable(Text(*window, "problem")));

    QTRY_COMPARE_WITH_TIMEOUT(Text(*window, "totalVerified"), QStringLiteral("Verified 1"), 60000);
    QCOMPARE(Text(*window, "totalPassed"), QStringLiteral("Passed 1"));
    QCOMPARE(Text(*window, "totalFailed"), QStringLiteral("Failed 0"));
    const CPortTile* tile = window->Tiles()[0];
    QTRY_COMPARE(tile->CountersText(), QStringLiteral("Passed 1    Failed 0    Verified 1"));
    QCOMPARE(watch.Unseen(0, {"Upgrading", QStringLiteral("Passed · verified")}), QString());
    auto* events = window->findChild<QTreeWidget*>(QStringLiteral("events"));
    QCOMPARE(events->topLevelItemCount(), 1);
    QCOMPARE(events->topLevelItem(0)->text(3), QStringLiteral("passed · verified"));

    window->findChild<QPushButton*>(QStringLiteral("stop"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 5000);
    // Stopped while the board is still on its port, the result stays; once the board has gone,
    // the tile keeps it as the last unit's.
    QVERIFY2(tile->StateWords() == QStringLiteral("Passed · verified") ||
                 tile->DetailText().contains(QStringLiteral("Last unit: passed · verified")),
             qPrintable(tile->StateWords() + QStringLiteral(" / ") + tile->DetailText()));

    const QList<QJsonObject> records = ReadReport(window->ReportPath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0]["result"].toString(), QStringLiteral("passed"));
    QCOMPARE(records[0]["profile"].toString(), QStringLiteral("uboot"));
    QCOMPARE(records[0]["verified"].toBool(false), true);
    QCOMPARE(records[0]["status"].toString(), QStringLiteral("Verifying.... Verified."));

    board.End();
    QVERIFY2(!board.Verdicts().isEmpty() && board.Verdicts()[0].endsWith("intact"),
             qPrintable(board.Verdicts().join('\n')));
    QFile received(m_pFolder->filePath("com1.bin"));
    QVERIFY(received.open(QIODevice::ReadOnly));
    QVERIFY(received.readAll() == payload);
}

void CStationRunTest::aProfileStepShowsOnTheTileWhileItRuns() {
    // The uboot profile with a pause after the transfer, long enough for any eye (and for the
    // window's ten redraws a second) to catch, in the user's profiles folder.
    const QByteArray pausing = R"(name = "pausing-uboot"
replies = "tolerant"
[[before]]
expect = "Hit any key to stop autoboot"
[[before]]
send = " "
[[before]]
expect = "=> "
[[before]]
send = "loady 0x41000000\r"
[[after]]
pause = 1
[[after]]
expect = "=> "
[[after]]
send = "crc32 0x41000000 ${payload_size_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
verify = true
)";
    const QString profiles = m_pFolder->filePath("config/upgrade-utility/profiles");
    QVERIFY(QDir().mkpath(profiles));
    QVERIFY(WriteFile(profiles + QStringLiteral("/pausing-uboot.toml"), pausing));
    const QString image = m_pFolder->filePath("image.bin");
    QVERIFY(WriteFile(image, ImageBytes(8 * 1024)));
    CSimulatedDevices board;
    QVERIFY2(board.Start(Link(1), {"--console", "uboot"}), qPrintable(board.Error()));

    auto window = ShowWindow(image, {"COM1"});
    QVERIFY(window);
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    profile->setCurrentIndex(profile->findText(QStringLiteral("pausing-uboot")));
    QCOMPARE(profile->currentText(), QStringLiteral("pausing-uboot"));
    CWindowWatch watch(*window);
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Text(*window, "problem")));

    QTRY_COMPARE_WITH_TIMEOUT(Text(*window, "totalVerified"), QStringLiteral("Verified 1"), 60000);
    QVERIFY2(watch.Details(0).contains(QStringLiteral("Pausing 1 s...")),
             qPrintable(watch.Details(0).join(QStringLiteral(" | "))));
    // The totals may change a tick before the watch looks at the tile again.
    QTRY_COMPARE_WITH_TIMEOUT(watch.Unseen(0, {"Upgrading", QStringLiteral("Passed · verified")}),
                              QString(), 5000);
    window->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 5000);
    const QList<QJsonObject> records = ReadReport(window->ReportPath());
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0]["profile"].toString(), QStringLiteral("pausing-uboot"));
    QCOMPARE(records[0]["verified"].toBool(false), true);
}

void CStationRunTest::serialsCountDownOnTheTilesUntilThePoolIsEmpty() {
    // A pool of two numbers in a new SQLite file, as the line's operator makes it.
    const QString database = m_pFolder->filePath(QStringLiteral("line.db"));
    QProcess serials;
    serials.start(
        QStringLiteral(UPGRADE_SERIALS_PATH),
        {"--db", database, "create", "VB", "--first", "1", "--last", "2", "--format", "VB-{:06}"});
    QVERIFY(serials.waitForFinished(20000));
    QVERIFY2(serials.exitCode() == 0, serials.readAllStandardError().constData());

    // Three devices in turn on one port: two take the pool's numbers, the third finds it empty.
    const QString image = m_pFolder->filePath("image.bin");
    QVERIFY(WriteFile(image, ImageBytes(4 * 1024 - 100)));
    CSimulatedDevices devices;
    QVERIFY2(devices.Start(Link(1), {"--baud", "115200", "--gap", "3", "--units", "3"}),
             qPrintable(devices.Error()));
    auto window = ShowWindow(image, {"COM1"});
    QVERIFY(window);
    window->findChild<QLineEdit*>(QStringLiteral("database"))->setText(database);
    window->findChild<QLineEdit*>(QStringLiteral("serialPool"))->setText(QStringLiteral("VB"));
    auto* poolLine = window->findChild<QLabel*>(QStringLiteral("poolLine"));
    QVERIFY(poolLine->isHidden());
    CWindowWatch watch(*window);
    QStringList poolSeen;
    QTimer poolWatch;
    QObject::connect(&poolWatch, &QTimer::timeout, [&] {
        if (!poolLine->isHidden() && (poolSeen.isEmpty() || poolSeen.back() != poolLine->text()))
            poolSeen.append(poolLine->text());
    });
    poolWatch.start(CWindowWatch::kIntervalMs);
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Text(*window, "problem")));

    // The empty pool stops the line: its banner stays after the run has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 60000);
    auto* banner = window->findChild<QLabel*>(QStringLiteral("banner"));
    QVERIFY(!banner->isHidden());
    QCOMPARE(banner->text(),
             QStringLiteral("No serial number left in VB. No further unit is started."));
    QCOMPARE(poolSeen, (QStringList{"Next VB-000001 \u00b7 2 left", "Next VB-000002 \u00b7 1 left",
                                    "No serial number left in VB"}));
    QCOMPARE(window->Tiles()[0]->CountersText(), QStringLiteral("Passed 2    Failed 0"));
    // Each unit's number on its tile while it ran and after it passed.
    const QStringList details = watch.Details(0);
    for (const char* serial : {"VB-000001", "VB-000002"})
        QVERIFY2(details.filter(QString::fromLatin1(serial)).size() >= 2,
                 qPrintable(details.join(QStringLiteral(" | "))));

    std::map<QString, QString> serialOf;
    for (const QJsonObject& record : ReadReport(window->ReportPath()))
        serialOf[QString::number(record["unit"].toInteger())] = record["serial"].toString();
    QCOMPARE(serialOf, (std::map<QString, QString>{{"1", "VB-000001"}, {"2", "VB-000002"}}));
    devices.End();
}

QTEST_MAIN(CStationRunTest)
#include "StationRunTest.moc"
