// The station window on a scripted engine: what each port state looks like on a tile, how the
// window takes a flood of updates from many worker threads, the question before closing while
// units run, the keyboard, the set-up kept across a restart and the list of present devices.

#include "ui/station/StationWindow.h"
#include "tests/station-ui/ScriptedStationEngine.h"
#include "tests/station-ui/StationTestSupport.h"
#include "tests/support/TileCases.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/station-model/PresentPorts.h"
#include "ui/station/PortTile.h"
#include "ui/station/QtLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A profile of the user's own: a menu bootloader that starts its receiver on '1'.
const QByteArray kMenuProfile = R"(name = "menu-jig"
replies = "tolerant"

[[before]]
expect = "1 = Download"
[[before]]
send = "1"
)";

QStringList ItemTexts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    // The order is the chooser's own, so comparing the result with a list checks the sequence of
    // the entries as well as their names.
    return texts;
}

// The port list's entries after COM1..COM16, with a mark on the chosen ones.
QStringList EntriesAfterComPorts(const QListWidget* ports) {
    QStringList texts;
    // Rows 0 to 15 are COM1 to COM16, which makes row 16 the first device entry. With no device
    // entries the loop does not run and the list is empty. The checks on this result compare whole
    // strings, so " [x]" and a "(not present)" note both count.
    for (int i = 16; i < ports->count(); ++i)
        texts.append(ports->item(i)->text() +
                     (ports->item(i)->checkState() == Qt::Checked ? " [x]" : ""));
    return texts;
}

// Stamps the record with the present time. verified has three states: nullopt when nothing was
// said about proving the image, true when the device confirmed it and false when it did not.
// Callers that leave it out therefore describe a unit without a verification.
UnitRecord Record(const char* port, std::uint64_t unit, UnitResult result, const char* status = "",
                  std::optional<bool> verified = std::nullopt) {
    UnitRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = port;
    record.unit = unit;
    record.result = result;
    record.status = status;
    record.verified = verified;
    return record;
}

// What the uboot profile's steps say while they run, and the status line each ends with.
const char* const kPromptStep = "Waiting for \"=> \"...";
// The closing lines repeat the running line word for word and add the outcome, "Done." or
// "Verified.". Keep each pair in step when one of them changes.
const char* const kPromptDone = "Waiting for \"=> \"... Done.";
const char* const kVerifyStep = "Verifying....";
const char* const kVerifyDone = "Verifying.... Verified.";
const char* const kFailedStepText =
    "Step after 3 failed: the device said \"crc32 for 41000000 ... 410005db ==> 00000000\"";

// Waits on the script's thread until the window asks the run to stop.
void UntilStopped(const std::atomic<bool>& stop) {
    // The flag is set from outside the script's thread, hence the atomic. The short sleep keeps
    // the wait from occupying a core, and a flag that is already set lets the function return at
    // once.
    while (!stop)
        std::this_thread::sleep_for(5ms);
}

// A tile's words, detail, hint and counters, for a failure to show.
QString TileShows(const CPortTile* tile) {
    return QStringList{tile->StateWords(), tile->DetailText(), tile->HintText(),
                       tile->CountersText()}
        .join(QStringLiteral(" | "));
}

QLabel* Label(QWidget* window, const char* name) {
    // Searches the window's whole tree of children by object name and gives null when no label has
    // that name. The tests use the result without a check, so renaming a label in the window has
    // to be followed here.
    return window->findChild<QLabel*>(QString::fromLatin1(name));
}

// The flood: four ports, three units each, a payload that moves the bar a hundred times a unit.
constexpr int kPorts = 4;
// Unit numbers in the flood are port * 10 + unit, so this has to stay below 10 for them to remain
// distinct: 1 to 3, 11 to 13, 21 to 23 and 31 to 33.
constexpr int kUnits = 3;
constexpr std::uint64_t kPayload = 1'000'000;
// With 1,000,000 bytes in 500 ms the payload advances 2,000 bytes a millisecond, which is one
// percent every 5 ms. That is about 200 bar steps a second, far above the ten a second the flood
// test allows.
constexpr std::chrono::milliseconds kUnitTime{500};

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row where
// a _data() slot supplies rows. A test therefore begins with an empty folder, and what it stores
// is gone before the next one. Windows are locals of the tests, so they are destroyed before
// cleanup() removes the folder.
class CStationWindowTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void imageIsJudgedAsBrowseJudgesIt_data();
    void imageIsJudgedAsBrowseJudgesIt();
    void tileShowsThePortInWords_data();
    void tileShowsThePortInWords();
    void floodFromWorkerThreadsIsThrottledAndNothingIsLost();
    void aRecordNotWrittenRaisesABannerThatStays();
    void closingWhileUnitsRunAsksFirst();
    void keyboardReachesEveryControlAndStartsAndStops();
    void setupIsRememberedAcrossARestart();
    void presentDevicesAreListedOnceEach();
    void portListFollowsDevicesPluggedAndUnplugged();
    void profileChooserOffersBuiltinsThenTheFolderFiles();
    void chosenProfileIsRememberedAndRun_data();
    void chosenProfileIsRememberedAndRun();
    void openProfileAsksForAFileAndOffersItOnce();
    void unusableProfileIsRefusedAtStart_data();
    void unusableProfileIsRefusedAtStart();
    void stepsAndVerifiedUnitsShowOnTilesTotalsAndList();

private:
    // Gives null when the window does not get exposed on the screen; callers check that before
    // they use it.
    std::unique_ptr<CStationWindow> ShowWindow();
    // payloadSize leaves out the header, so 5000 here is what the window reports as "5000 bytes".
    // Gives the full path, or an empty string when the file could not be written.
    QString MakeImage(const QString& name, int payloadSize);
    // A profile file in the user's profiles folder, as the window finds it at start-up.
    QString WriteProfile(const QString& fileName, const QByteArray& text);

    // Holds the files a test makes and the station's stored state. Two windows opened in one test
    // share it, which is how a restart is played.
    std::unique_ptr<QTemporaryDir> m_pFolder;
    // Shared with the engines of the windows in both directions. A test sets play before Start(),
    // even on a window that is already open, and afterwards reads config and bStopRequested from
    // here. Replace play only while no run is going, as the script's thread is using it.
    StationScript m_script;
};

// The folder has to exist and the station's state has to point into it before a test builds its
// first window. config is not reset here, so a test that wants to prove it stayed untouched has to
// clear it itself.
void CStationWindowTest::init() {
    m_pFolder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_pFolder->isValid());
    KeepStationStateIn(*m_pFolder);
    m_script.play = {};
    m_script.bStopRequested = false;
}

void CStationWindowTest::cleanup() {
    // Destroying the QTemporaryDir deletes the directory with everything in it.
    m_pFolder.reset();
}

std::unique_ptr<CStationWindow> CStationWindowTest::ShowWindow() {
    // Each call builds a new window on the same script and the same stored state. Calling it a
    // second time after the first window has gone therefore acts as a restart of the program.
    auto window = std::make_unique<CStationWindow>(ScriptedEngineFactory(m_script));
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QString CStationWindowTest::MakeImage(const QString& name, int payloadSize) {
    const QString path = m_pFolder->filePath(name);
    // A failed write turns into an empty path, which the window would then judge as an image that
    // is not there.
    return WriteFile(path, ImageBytes(payloadSize)) ? path : QString();
}

QString CStationWindowTest::WriteProfile(const QString& fileName, const QByteArray& text) {
    const QString folder = m_pFolder->filePath("config/upgrade-utility/profiles");
    const QString path = folder + QLatin1Char('/') + fileName;
    // mkpath also succeeds when the folder exists already, so a test can write several profiles.
    // The folder comes first because the file cannot be created without it.
    return QDir().mkpath(folder) && WriteFile(path, text) ? path : QString();
}

void CStationWindowTest::imageIsJudgedAsBrowseJudgesIt_data() {
    QTest::addColumn<QByteArray>("bytes"); // empty: no file at all
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<bool>("startable");
    // The expected digest covers the payload alone: mid(16) skips the header. Twelve hex digits
    // stand for the first six bytes of the SHA-256.
    auto sha12 = [](const QByteArray& image) {
        return QString::fromLatin1(
            QCryptographicHash::hash(image.mid(16), QCryptographicHash::Sha256).toHex().left(12));
    };
    // Year 24, month 6 and day 30 in the header are what the verdict shows as version 240630. The
    // size is given in KiB as well: 3000 / 1024 is 2.93, shown as 2.9.
    const QByteArray dated = ImageBytes(3000, 1, 24, 6, 30);
    // The 0 marks the header as carrying no date. 1000 bytes is below 1 KiB, so the expected
    // verdict has no KiB figure in brackets.
    const QByteArray undated = ImageBytes(1000, 0);

    QTest::newRow("no file") << QByteArray() << "File NOT found!" << false;
    QTest::newRow("wrong signature")
        << ImageBytes(3000, 1, 24, 6, 30, 0xD1) << "Invalid File!" << false;
    // The month is outside 1 to 12, so the date alone has to be enough to refuse the file.
    QTest::newRow("month 13") << ImageBytes(3000, 1, 24, 13, 30) << "Invalid File!" << false;
    // One byte less than the 16-byte header, the longest file that still cannot hold one.
    QTest::newRow("short header") << ImageBytes(0).left(15) << "Invalid File!" << false;
    QTest::newRow("dated") << dated
                           << "File verified!  Version 240630 · 3000 bytes (2.9 KiB) · SHA-256 " +
                                  sha12(dated)
                           << true;
    QTest::newRow("undated") << undated
                             << "File verified!  No version date · 1000 bytes · SHA-256 " +
                                    sha12(undated)
                             << true;
}

void CStationWindowTest::imageIsJudgedAsBrowseJudgesIt() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, verdict);
    QFETCH(bool, startable);
    const QString path = m_pFolder->filePath("image.bin");
    if (!bytes.isEmpty())
        QVERIFY(WriteFile(path, bytes));
    auto window = ShowWindow();
    QVERIFY(window);
    // A port is chosen before the image is set, so that the image alone decides whether Start is
    // enabled.
    window->ChoosePorts({"COM1"});
    window->SetImagePath(path);
    QCOMPARE(Label(window.get(), "imageInfo")->text(), verdict);
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("start"))->isEnabled(), startable);
}

void CStationWindowTest::tileShowsThePortInWords_data() {
    QTest::addColumn<int>("row"); // of TileCases()
    // A row carries the index of its case, because a case holds a script to call besides its texts
    // and a number passes through QFETCH without registering a type.
    for (std::size_t row = 0; row < TileCases().size(); ++row)
        QTest::newRow(TileCases()[row].name) << static_cast<int>(row);
}

void CStationWindowTest::tileShowsThePortInWords() {
    QFETCH(int, row);
    const TileCase& expected = TileCases()[static_cast<std::size_t>(row)];
    const QString words = QString::fromUtf8(expected.words);
    QStringList detailLines;
    for (const std::string& line : expected.details)
        detailLines.append(QString::fromStdString(line));
    const QString detail = detailLines.join(QLatin1Char('\n'));

    // Set on the script's thread and read on the GUI thread. It says that the script has made its
    // last report, not that the window has shown it yet, so the checks below still wait for the
    // tile.
    std::atomic<bool> bPlayed{false};
    m_script.play = [&](CScriptedPorts& ports, const std::atomic<bool>& stop) {
        CPortScript port(ports.Observer());
        expected.script(port);
        bPlayed = true;
        // Holding the run open keeps the tile in the state the case describes; the end of the run
        // could otherwise change it before the test looks.
        UntilStopped(stop);
    };
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1"});
    window->Start();
    QVERIFY(window->IsRunning());
    QCOMPARE(window->Tiles().size(), std::size_t(1));
    CPortTile* tile = window->Tiles()[0];
    QTRY_VERIFY(bPlayed);
    // Until the window has taken the script's last word; a running unit's rate and time left may
    // follow its bytes.
    const auto showsIt = [&] {
        // The detail is compared by its beginning, because rate and time left may be appended. An
        // empty expectation needs a test of its own: each string starts with the empty one, so
        // startsWith would accept whatever the tile shows.
        return tile->StateWords() == words && tile->HintText() == expected.hint &&
               tile->CountersText() == expected.counters &&
               (detail.isEmpty() ? tile->DetailText().isEmpty()
                                 : tile->DetailText().startsWith(detail));
    };
    QTRY_VERIFY2(showsIt(), qPrintable(TileShows(tile)));
    QVERIFY2(!tile->HintText().contains(QStringLiteral("successful")),
             qPrintable(tile->HintText()));
    // The colours are read from the state label's palette, so the check does not depend on how the
    // style paints the band.
    const QPalette band = tile->findChild<QLabel*>(QStringLiteral("state"))->palette();
    QCOMPARE(band.color(QPalette::Window), QColorOf(expected.band));
    QCOMPARE(band.color(QPalette::WindowText), QColorOf(expected.text));
    // The accessible name carries the port, the words and the counters.
    QVERIFY2(tile->accessibleName().startsWith(QStringLiteral("COM1: ") + words),
             qPrintable(tile->accessibleName()));
    // Stop releases the script from UntilStopped. The script refers to locals of this test, so the
    // run has to be over before the function returns.
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

void CStationWindowTest::aRecordNotWrittenRaisesABannerThatStays() {
    const std::string problem =
        "cannot write the report /var/log/station/2026-12-16.jsonl: No space left on device";
    // The script returns without waiting for a stop, so the run ends by itself. The failure is
    // reported before the unit's pass and the port's Done, which shows that neither of these later
    // reports takes the banner away.
    m_script.play = [&problem](CScriptedPorts& observer, const std::atomic<bool>&) {
        UnitRecord record;
        record.time = std::chrono::system_clock::now();
        record.port = "COM1";
        record.result = UnitResult::Passed;
        observer.OnRecordFailed(0, problem);
        observer.OnUnitFinished(0, record);
        observer.OnPortState(0, PortState::Done, "");
    };
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1"});
    auto* banner = Label(window.get(), "banner");
    // isHidden asks whether the label itself is hidden, whatever its parents do. A label that
    // merely had not been painted yet would not pass.
    QVERIFY(banner->isHidden());
    window->Start();
    // It outlasts the run that ended because of it.
    QTRY_VERIFY(!window->IsRunning());
    QVERIFY(banner->isVisible());
    QCOMPARE(banner->text(), QStringLiteral("A record could not be written: ") +
                                 QString::fromStdString(problem) +
                                 QStringLiteral(". No further unit is started."));
    // A new run starts without it.
    m_script.play = [](CScriptedPorts&, const std::atomic<bool>& stop) { UntilStopped(stop); };
    // The script was exchanged after the first run had ended. This one waits for the stop, so the
    // banner is looked at while a run is going and not after a run that ended at once.
    window->Start();
    QVERIFY(window->IsRunning());
    QVERIFY(banner->isHidden());
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

void CStationWindowTest::floodFromWorkerThreadsIsThrottledAndNothingIsLost() {
    // Four ports report progress thousands of times a second for half a second per unit, three
    // units each; the third unit of port 2 fails.
    m_script.play = [](CScriptedPorts& observer, const std::atomic<bool>&) {
        std::vector<std::thread> workers;
        // One thread per port, all of them reporting to the same observer at once. Port numbers
        // count from 0 and COM numbers from 1, so port 2 is COM3.
        for (int port = 0; port < kPorts; ++port) {
            workers.emplace_back([&observer, port] {
                const std::string label = "COM" + std::to_string(port + 1);
                for (int unit = 1; unit <= kUnits; ++unit) {
                    observer.OnPortState(port, PortState::Upgrading, "");
                    observer.OnProgress(port, 0, kPayload);
                    // The bytes follow the clock, so the bar would move a hundred times a
                    // unit if every report were drawn.
                    const auto begin = std::chrono::steady_clock::now();
                    for (auto now = begin; now - begin < kUnitTime;
                         now = std::chrono::steady_clock::now()) {
                        // The share of the unit's time that has passed, applied to the payload:
                        // after 250 ms of 500 ms it gives 500,000 bytes. The loop ends once the
                        // time is up, so these reports stay below the full payload.
                        const auto bytes = static_cast<std::uint64_t>(
                            kPayload * std::chrono::duration<double>(now - begin) / kUnitTime);
                        observer.OnProgress(port, bytes, kPayload);
                        observer.OnStatusLine(port, "Upgrading....");
                        // Thousands of reports a second, without taking both cores from the
                        // GUI thread.
                        std::this_thread::sleep_for(50us);
                    }
                    // Port 2 with its third unit is COM3 with unit number 2 * 10 + 3 = 23, the one
                    // failure the list is searched for below.
                    const bool bFails = port == 2 && unit == kUnits;
                    observer.OnUnitFinished(
                        port, Record(label.c_str(), static_cast<std::uint64_t>(port * 10 + unit),
                                     bFails ? UnitResult::Failed : UnitResult::Passed,
                                     bFails ? "Error occurs!" : "Upgrade successful!"));
                    observer.OnPortState(port, bFails ? PortState::Failed : PortState::Passed,
                                         bFails ? "Error occurs!" : "");
                    observer.OnPortState(port, PortState::Waiting, "");
                }
                observer.OnPortState(port, PortState::Done, "");
            });
        }
        // The workers hold a reference to the observer, which is the script's argument, so they
        // have to finish before the script returns.
        for (std::thread& worker : workers)
            worker.join();
    };

    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 4096));
    window->ChoosePorts({"COM1", "COM2", "COM3", "COM4"});

    // A timer of the test's own measures whether the GUI thread keeps turning.
    QElapsedTimer clock;
    qint64 longestGap = 0;
    qint64 lastTick = 0;
    int ticks = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        // The timer can fire only when the GUI thread gets back to its event loop, so the time
        // between two ticks shows how long the thread was busy. Ticks at 10, 20 and 95 ms give a
        // longest gap of 75 ms instead of the usual 10.
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
        ++ticks;
    });

    window->Start();
    QCOMPARE(window->Tiles().size(), std::size_t(kPorts));
    std::vector<int> barChanges(kPorts, 0);
    for (int port = 0; port < kPorts; ++port) {
        auto* bar = window->Tiles()[port]->findChild<QProgressBar*>();
        QVERIFY(bar);
        // QProgressBar sends valueChanged only when its value differs from the one before, so this
        // counts real movements of the bar and not the reports that led to them.
        QObject::connect(bar, &QProgressBar::valueChanged,
                         [&barChanges, port] { ++barChanges[port]; });
    }
    // Started right before the probe, because the first gap is measured from lastTick = 0, the
    // clock's own start.
    clock.start();
    probe.start();
    // The ports run side by side, so the reports take about 3 * 500 ms = 1.5 s; the 30 s leave
    // room for a slow machine. The macro keeps the event loop turning while it waits, without
    // which neither the probe nor the tiles would move.
    QTRY_VERIFY_WITH_TIMEOUT(!window->IsRunning(), 30000);
    probe.stop();
    const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;

    qInfo("GUI probe: %d ticks of 10 ms in %.2f s, longest gap %lld ms", ticks, seconds,
          longestGap);
    // A generous limit, meant to catch a GUI thread choked by the flood and not the short delays
    // of a loaded machine.
    QVERIFY2(longestGap < 1000, qPrintable(QString::number(longestGap)));
    // In a run of 1.6 s a bar may change 18 times at most. Drawing each percent of three units
    // would come to around 300 changes.
    for (int port = 0; port < kPorts; ++port) {
        // Ten redraws a second at most, plus one for the start and one for the end.
        QVERIFY2(barChanges[port] <= seconds * 10 + 2,
                 qPrintable(QStringLiteral("port %1: %2 bar changes in %3 s")
                                .arg(port)
                                .arg(barChanges[port])
                                .arg(seconds)));
        // A bar that never moved would pass the upper limit too, so a lower one is needed.
        QVERIFY(barChanges[port] > 0);
    }

    // Every unit reached the tiles, the totals and the list.
    QCOMPARE(window->Tiles()[0]->CountersText(), QStringLiteral("Passed 3    Failed 0"));
    QCOMPARE(window->Tiles()[2]->CountersText(), QStringLiteral("Passed 2    Failed 1"));
    // Four ports with three units each make 12; with the one failure taken off, 11 remain.
    QCOMPARE(Label(window.get(), "totalPassed")->text(), QStringLiteral("Passed 11"));
    QCOMPARE(Label(window.get(), "totalFailed")->text(), QStringLiteral("Failed 1"));
    auto* events = window->findChild<QTreeWidget*>(QStringLiteral("events"));
    QCOMPARE(events->topLevelItemCount(), kPorts * kUnits);
    QStringList failures;
    // Column 1 holds the port, column 2 the unit number and column 3 the result in words. Joined,
    // they give "COM3 23 failed: Error occurs!" for the single failed unit.
    for (int i = 0; i < events->topLevelItemCount(); ++i)
        if (events->topLevelItem(i)->text(3).startsWith(QStringLiteral("failed")))
            failures.append(events->topLevelItem(i)->text(1) + QLatin1Char(' ') +
                            events->topLevelItem(i)->text(2) + QLatin1Char(' ') +
                            events->topLevelItem(i)->text(3));
    QCOMPARE(failures, QStringList{QStringLiteral("COM3 23 failed: Error occurs!")});
    // Newest first: each port's third unit lies above its first.
    for (int port = 0; port < kPorts; ++port) {
        // -1 stands for not found. The check after the search needs thirdRow to be at least 0 and
        // firstRow to be above it, so it also fails when either unit is missing. Rows of different
        // ports may mix freely, as the ports finish in no fixed order.
        int firstRow = -1;
        int thirdRow = -1;
        for (int i = 0; i < events->topLevelItemCount(); ++i) {
            const int unit = events->topLevelItem(i)->text(2).toInt();
            if (unit == port * 10 + 1)
                firstRow = i;
            if (unit == port * 10 + kUnits)
                thirdRow = i;
        }
        QVERIFY(thirdRow >= 0 && firstRow > thirdRow);
    }
}

void CStationWindowTest::closingWhileUnitsRunAsksFirst() {
    m_script.play = [](CScriptedPorts& observer, const std::atomic<bool>& stop) {
        observer.OnPortState(0, PortState::Upgrading, "");
        observer.OnProgress(0, 0, 8192);
        observer.OnProgress(0, 1024, 8192);
        // The unit stays at 1024 of 8192 bytes until the stop arrives, and only then is it
        // reported as interrupted. That lets the test see both an upgrade that goes on after No
        // and one that is broken off after Yes.
        UntilStopped(stop);
        observer.OnUnitFinished(0, Record("COM1", 1, UnitResult::Interrupted, "Upgrading...."));
        observer.OnPortState(0, PortState::Interrupted, "");
        observer.OnPortState(0, PortState::Done, "");
    };
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1"});
    window->Start();
    // The window has to know of the running unit before it is asked to close, so the test waits
    // for the tile.
    QTRY_COMPARE(window->Tiles()[0]->StateWords(), QStringLiteral("Upgrading"));

    // The operator answers the question with the given button.
    QString question;
    // Has to be called before close(), which does not return while the question is open. The timer
    // fires inside the message box's own event loop and presses the button there. With no box on
    // the screen, question stays empty and the checks after close() fail.
    auto answerWith = [&question](QMessageBox::StandardButton answer) {
        QTimer::singleShot(100, [&question, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            question = box->text();
            box->button(answer)->click();
        });
    };

    answerWith(QMessageBox::No);
    // close() gives false when the window refused to close. After No, the window and the run have
    // to go on as if nothing had been asked.
    QVERIFY(!window->close());
    QVERIFY2(question.contains(QStringLiteral("Units are being upgraded")), qPrintable(question));
    QVERIFY(window->isVisible());
    QVERIFY(window->IsRunning());
    QVERIFY(!m_script.bStopRequested);

    // Emptied so that the check after the second close() proves that the question was asked again
    // and is not satisfied by the first answer's text.
    question.clear();
    answerWith(QMessageBox::Yes);
    QVERIFY(window->close());
    QVERIFY(!question.isEmpty());
    QVERIFY(m_script.bStopRequested);
    // Checked without waiting: by the time close() returns, the run has ended and the tile has
    // taken the script's last reports.
    QVERIFY(!window->IsRunning());
    QCOMPARE(window->Tiles()[0]->StateWords(), QStringLiteral("Interrupted"));
}

void CStationWindowTest::keyboardReachesEveryControlAndStartsAndStops() {
    m_script.play = [](CScriptedPorts& observer, const std::atomic<bool>& stop) {
        observer.OnPortState(0, PortState::Waiting, "");
        observer.OnPortState(1, PortState::Waiting, "");
        UntilStopped(stop);
        observer.OnPortState(0, PortState::Done, "");
        observer.OnPortState(1, PortState::Done, "");
    };
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1", "COM2"});
    // Keyboard focus belongs to the active window. Without one, QApplication::focusWidget() is
    // null and the key clicks below would have no target.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));

    // F5 starts, as the Start button does.
    QTest::keyClick(window.get(), Qt::Key_F5);
    QVERIFY(window->IsRunning());
    QCOMPARE(window->Tiles().size(), std::size_t(2));

    // While the station runs, Tab visits Stop, both tiles and the list of units.
    QTRY_VERIFY(window->Tiles()[1]->isVisible());
    // Gives the walk a known place to begin. The focus holder is noted before each Tab, so Stop
    // itself is the first one visited.
    window->findChild<QPushButton*>(QStringLiteral("stop"))->setFocus();
    QList<QWidget*> visited;
    for (int i = 0; i < 12; ++i) {
        visited.append(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QVERIFY(visited.contains(window->Tiles()[0]));
    QVERIFY(visited.contains(window->Tiles()[1]));
    QVERIFY(visited.contains(window->findChild<QWidget*>(QStringLiteral("events"))));
    QTRY_VERIFY(window->Tiles()[1]->accessibleName().startsWith(
        QStringLiteral("COM2: Waiting for a device")));

    QTest::keyClick(window.get(), Qt::Key_F5, Qt::ShiftModifier);
    // Shift+F5 has to have asked for the stop by the time the key click returns. The end of the
    // run comes later, when the script has made its last reports, and is waited for.
    QVERIFY(m_script.bStopRequested);
    QTRY_VERIFY(!window->IsRunning());

    // Stopped, Tab reaches every set-up control.
    window->findChild<QWidget*>(QStringLiteral("browse"))->setFocus();
    visited.clear();
    // Twenty steps are more than the nine controls looked for, which leaves room for others in the
    // tab order. The test asks whether a control is reached, not in what order.
    for (int i = 0; i < 20; ++i) {
        visited.append(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    for (const char* name : {"browse", "ports", "profile", "speed", "reportFolder", "chooseFolder",
                             "database", "serialPool", "start"})
        QVERIFY2(visited.contains(window->findChild<QWidget*>(QString::fromLatin1(name))), name);
}

void CStationWindowTest::setupIsRememberedAcrossARestart() {
    const QString image = MakeImage("brintax-240630.bin", 5000);
    const QString reports = m_pFolder->filePath("reports");
    {
        auto window = ShowWindow();
        QVERIFY(window);
        window->SetImagePath(image);
        // The third port is a device that does not exist in the made-up machine. It has to be
        // remembered all the same, so that an unplugged adapter does not drop out of the set-up.
        window->ChoosePorts({"COM2", "COM7", "/dev/serial/by-id/usb-not-plugged-in"});
        // Index 1 is "Tolerant". It differs from the default "Strict", so finding it after the
        // restart proves that it was stored.
        window->findChild<QComboBox*>(QStringLiteral("profile"))->setCurrentIndex(1);
        window->findChild<QComboBox*>(QStringLiteral("speed"))->setCurrentText("230400");
        auto* folder = window->findChild<QLineEdit*>(QStringLiteral("reportFolder"));
        // The typed path has to replace what the field holds already; without the selection it
        // would be inserted into the old text.
        folder->selectAll();
        QTest::keyClicks(folder, reports);
        QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("database")),
                         m_pFolder->filePath("line.db"));
        QTest::keyClicks(window->findChild<QLineEdit*>(QStringLiteral("serialPool")), "VB");
        window->close();
    }
    // The first window was destroyed with its scope, so whatever this one shows can have come only
    // from the stored set-up.
    auto window = ShowWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("imagePath"))->text(), image);
    QVERIFY2(Label(window.get(), "imageInfo")
                 ->text()
                 .startsWith(QStringLiteral("File verified!  Version 240630 · 5000 bytes")),
             qPrintable(Label(window.get(), "imageInfo")->text()));
    QCOMPARE(window->ChosenPorts(),
             (QStringList{"COM2", "COM7", "/dev/serial/by-id/usb-not-plugged-in"}));
    QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("profile"))->currentText(),
             QStringLiteral("Tolerant"));
    QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("speed"))->currentText(),
             QStringLiteral("230400"));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("reportFolder"))->text(), reports);
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("database"))->text(),
             m_pFolder->filePath("line.db"));
    QCOMPARE(window->findChild<QLineEdit*>(QStringLiteral("serialPool"))->text(),
             QStringLiteral("VB"));
    // Start is enabled without a single input, which means that the remembered image was judged
    // again and the ports were chosen again.
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("start"))->isEnabled());

    // And the run gets what was remembered.
    m_script.play = [](CScriptedPorts&, const std::atomic<bool>& stop) { UntilStopped(stop); };
    window->Start();
    QVERIFY(window->IsRunning());
    // Start() has filled config by the time it returns. The ports keep the order of the choice, so
    // index 1 is COM7 and index 2 is the device path, which has no COM number.
    QVERIFY(m_script.config.Tolerant());
    QCOMPARE(m_script.config.baudRate, 230400u);
    QVERIFY(m_script.config.watch);
    QCOMPARE(m_script.config.ports.size(), std::size_t(3));
    QVERIFY(m_script.config.ports[1].address.IsCom());
    QCOMPARE(m_script.config.ports[1].address.ComNumber(), 7);
    QVERIFY(!m_script.config.ports[2].address.IsCom());
    QCOMPARE(m_script.config.ports[2].address.DevicePath(),
             std::string("/dev/serial/by-id/usb-not-plugged-in"));
    QCOMPARE(QString::fromStdString(m_script.config.reportFolder), reports);
    QCOMPARE(QString::fromStdString(m_script.config.databaseUrl), m_pFolder->filePath("line.db"));
    QCOMPARE(QString::fromStdString(m_script.config.serialPool), QStringLiteral("VB"));
    // section('/', 0, -2) drops the last part of the path: "/a/reports/x.jsonl" becomes
    // "/a/reports". The file name itself is left open except for its ending.
    QCOMPARE(window->ReportPath().section('/', 0, -2), reports);
    QVERIFY(window->ReportPath().endsWith(".jsonl"));
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

void CStationWindowTest::presentDevicesAreListedOnceEach() {
    namespace fs = std::filesystem;
    const fs::path root = m_pFolder->filePath("root").toStdString();
    // The kernel's ttys: those with a device behind them, a legacy port with a UART, and a
    // virtual terminal without hardware.
    for (const char* node : {"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0"})
        fs::create_directories(root / "sys/class/tty" / node / "device");
    {
        std::ofstream type(root / "sys/class/tty/ttyS0/type");
        type << "4\n";
        QVERIFY(type.good());
    }
    // This entry has no device folder, unlike the ones made above, and that is what keeps it out
    // of the list.
    fs::create_directories(root / "sys/class/tty/tty1");
    fs::create_directories(root / "dev/serial/by-id");
    // Seen from dev/serial/by-id, ../../ttyUSB0 is dev/ttyUSB0. Neither that node nor ttyUSB7 is
    // created, so the two links differ only in that ttyUSB0 has an entry with a device under
    // sys/class/tty. Presence is decided there.
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_A50285BI-if00-port0");
    fs::create_symlink("../../ttyUSB7", root / "dev/serial/by-id/usb-gone-if00-port0");

    // Each device becomes its path below /dev, with " -> " and the node's name when it is a stable
    // name. The paths are expected under /dev and not under the test's root. ttyUSB2 has to come
    // before ttyUSB10, so nodes are ordered by number; sorting as text would turn the two round.
    QStringList listed;
    for (const PresentPort& device : ListPresentSerialPorts())
        listed.append(QString::fromStdString(
            fs::path(device.path).lexically_relative("/dev").string() +
            (device.target.empty() ? "" : " -> ") + fs::path(device.target).filename().string()));
    // The stable name stands for its node; a stable name whose device has gone is left out, and
    // so are the ttyS ports, which the COM numbers reach.
    QCOMPARE(listed, (QStringList{"serial/by-id/usb-FTDI_A50285BI-if00-port0 -> ttyUSB0", "ttyACM0",
                                  "ttyUSB2", "ttyUSB10"}));
}

void CStationWindowTest::portListFollowsDevicesPluggedAndUnplugged() {
    namespace fs = std::filesystem;
    const fs::path root = m_pFolder->filePath("root").toStdString();
    fs::create_directories(root / "sys/class/tty/ttyACM0/device");
    auto window = ShowWindow();
    QVERIFY(window);
    // The chosen adapter has neither a link nor a node yet, so it starts out as "(not present)"
    // and keeps its check mark.
    window->ChoosePorts({"COM2", "/dev/serial/by-id/usb-FTDI_B-if00-port0"});
    auto* ports = window->findChild<QListWidget*>(QStringLiteral("ports"));
    QCOMPARE(ports->item(0)->text(), QStringLiteral("COM1"));
    // Row 1 is COM2, as the rows count from 0.
    QCOMPARE(ports->item(1)->checkState(), Qt::Checked);
    QCOMPARE(EntriesAfterComPorts(ports),
             (QStringList{"ttyACM0", "usb-FTDI_B-if00-port0 (not present) [x]"}));

    // The chosen adapter is plugged in and the other one taken away: the next scan shows it.
    fs::create_directories(root / "sys/class/tty/ttyUSB0/device");
    fs::create_directories(root / "dev/serial/by-id");
    fs::create_symlink("../../ttyUSB0", root / "dev/serial/by-id/usb-FTDI_B-if00-port0");
    fs::remove_all(root / "sys/class/tty/ttyACM0");
    // Nothing tells the window to look again: the macro keeps the event loop turning and the
    // window's own repeated scan has to find the change. Waiting also passes over a scan that
    // falls between the single steps above.
    QTRY_COMPARE(EntriesAfterComPorts(ports), (QStringList{"usb-FTDI_B-if00-port0 (ttyUSB0) [x]"}));
    // The choice is held by the path. The label went from "(not present)" to "(ttyUSB0)" while the
    // chosen ports stayed the same.
    QCOMPARE(window->ChosenPorts(),
             (QStringList{"COM2", "/dev/serial/by-id/usb-FTDI_B-if00-port0"}));

    // Unplugged again while chosen, it stays, marked.
    fs::remove_all(root / "sys/class/tty/ttyUSB0");
    // Only the node under sys/class/tty was removed. The stable link still lies there, so the mark
    // has to follow the node and not the link.
    QTRY_COMPARE(EntriesAfterComPorts(ports),
                 (QStringList{"usb-FTDI_B-if00-port0 (not present) [x]"}));
}

void CStationWindowTest::profileChooserOffersBuiltinsThenTheFolderFiles() {
    // jig-b is written before jig-a, so the expected order shows that files are sorted by name and
    // not by the time they were made.
    const QString second = WriteProfile("jig-b.toml", kMenuProfile);
    const QString first = WriteProfile("jig-a.toml", kMenuProfile);
    QVERIFY(!first.isEmpty() && !second.isEmpty());
    QVERIFY(!WriteProfile("notes.txt", "not a profile").isEmpty());
    auto window = ShowWindow();
    QVERIFY(window);
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    // Rows 0 to 3 are built in, 4 and 5 are the files and the last one opens the dialog. Files are
    // named after the file without its ending: both hold name = "menu-jig" and would otherwise
    // look the same. notes.txt does not appear.
    QCOMPARE(ItemTexts(profile), (QStringList{"Strict", "Tolerant", "U-Boot", "U-Boot, fast",
                                              "jig-a", "jig-b", QStringLiteral("Open profile…")}));
    // A file says where it lies.
    QCOMPARE(profile->itemData(4, Qt::ToolTipRole).toString(), first);
    QCOMPARE(profile->itemData(5, Qt::ToolTipRole).toString(), second);
    // The default is the window's own checks.
    QCOMPARE(profile->currentText(), QStringLiteral("Strict"));
}

void CStationWindowTest::chosenProfileIsRememberedAndRun_data() {
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("beforeSteps");
    QTest::addColumn<int>("afterSteps");
    QTest::newRow("built-in") << "U-Boot"
                              << "uboot" << 2 << 3;
    // kMenuProfile has two [[before]] tables and no [[after]], hence 2 and 0.
    QTest::newRow("file of the profiles folder") << "menu-jig"
                                                 << "menu-jig" << 2 << 0;
}

void CStationWindowTest::chosenProfileIsRememberedAndRun() {
    QFETCH(QString, choice);
    QFETCH(QString, name);
    QFETCH(int, beforeSteps);
    QFETCH(int, afterSteps);
    // The file is there for the built-in row as well, so that choice is also made with a user's
    // profile beside it.
    QVERIFY(!WriteProfile("menu-jig.toml", kMenuProfile).isEmpty());
    {
        auto window = ShowWindow();
        QVERIFY(window);
        window->SetImagePath(MakeImage("image.bin", 8192));
        window->ChoosePorts({"COM1"});
        auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
        // findText gives -1 for an entry that is not offered, which clears the choice; the
        // comparison after the restart would then fail.
        profile->setCurrentIndex(profile->findText(choice));
        window->close();
    }
    auto window = ShowWindow();
    QVERIFY(window);
    QCOMPARE(window->findChild<QComboBox*>(QStringLiteral("profile"))->currentText(), choice);
    m_script.play = [](CScriptedPorts&, const std::atomic<bool>& stop) { UntilStopped(stop); };
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Label(window.get(), "problem")->text()));
    // The engine gets the profile's own name, which need not be the chooser's text: "U-Boot" runs
    // as "uboot".
    QCOMPARE(QString::fromStdString(m_script.config.profile.name), name);
    QCOMPARE(static_cast<int>(m_script.config.profile.before.size()), beforeSteps);
    QCOMPARE(static_cast<int>(m_script.config.profile.after.size()), afterSteps);
    QVERIFY(m_script.config.Tolerant());
    // The line speed stays the operator's.
    QCOMPARE(m_script.config.baudRate, 115200u);
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

void CStationWindowTest::openProfileAsksForAFileAndOffersItOnce() {
    // Outside the profiles folder, so the window can learn of this file only through the dialog.
    const QString elsewhere = m_pFolder->filePath("jig");
    QVERIFY(QDir().mkpath(elsewhere));
    const QString path = elsewhere + QStringLiteral("/line-3.toml");
    QVERIFY(WriteFile(path, kMenuProfile));

    // The operator types path into the file dialog's name box and opens it, or cancels.
    QStringList asked;
    // Has to be armed before the entry is chosen, since the dialog may hold up the call that opens
    // it. The timer polls until a file dialog is the active modal window, acts on it once and then
    // deletes itself. An empty file name means Cancel.
    auto answerWith = [&asked](const QString& file) {
        auto* poll = new QTimer;
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, [&asked, poll, file] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr)
                return;
            // Stopped before the dialog is answered, so that a further tick cannot answer it a
            // second time.
            poll->stop();
            poll->deleteLater();
            asked.append(dialog->windowTitle());
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            // The name box is looked up by the object name it has in Qt's own dialog. If it is not
            // found, the dialog is cancelled; the test then fails on the profile's name and does
            // not hang with a dialog open.
            if (file.isEmpty() || name == nullptr) {
                dialog->reject();
                return;
            }
            name->setText(file);
            // QFileDialog keeps its Open to itself; QDialog's accept reaches it.
            static_cast<QDialog*>(dialog)->accept();
        });
        poll->start();
    };

    {
        auto window = ShowWindow();
        QVERIFY(window);
        auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
        // The profiles folder is empty in this test, so everything but the closing "Open profile…"
        // entry is built in.
        const int builtins = profile->count() - 1;
        answerWith(path);
        profile->setCurrentIndex(profile->count() - 1);
        QTRY_COMPARE(profile->currentText(), QStringLiteral("line-3"));
        QCOMPARE(asked, QStringList{"Device profile"});
        // The built-in entries, the opened file and "Open profile…", which stays last.
        QCOMPARE(profile->count(), builtins + 2);
        QCOMPARE(profile->itemText(profile->count() - 1), QStringLiteral("Open profile…"));

        // Cancel keeps the choice; the same file again is not offered twice.
        profile->setCurrentIndex(1);
        answerWith(QString());
        profile->setCurrentIndex(profile->count() - 1);
        // asked grows by one with each dialog, so its size shows that the dialog really came up
        // this second time. The choice then has to return to the entry chosen before it,
        // "Tolerant", and not stay on "Open profile…".
        QTRY_COMPARE(asked.size(), 2);
        QTRY_COMPARE(profile->currentText(), QStringLiteral("Tolerant"));
        answerWith(path);
        profile->setCurrentIndex(profile->count() - 1);
        QTRY_COMPARE(profile->currentText(), QStringLiteral("line-3"));
        QCOMPARE(asked.size(), 3);
        QCOMPARE(profile->count(), builtins + 2);
        window->close();
    }
    // A new window offers it again, chosen, and runs it.
    auto window = ShowWindow();
    QVERIFY(window);
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    // The file is not in the profiles folder, so both the entry and the choice come from the
    // stored set-up. The entry's data is the full path, which is what the profile is loaded from.
    QCOMPARE(profile->currentText(), QStringLiteral("line-3"));
    QCOMPARE(profile->currentData().toString(), path);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1"});
    m_script.play = [](CScriptedPorts&, const std::atomic<bool>& stop) { UntilStopped(stop); };
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Label(window.get(), "problem")->text()));
    // The name comes from inside the file, although the chooser shows the file's own name,
    // "line-3".
    QCOMPARE(m_script.config.profile.name, std::string("menu-jig"));
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

void CStationWindowTest::unusableProfileIsRefusedAtStart_data() {
    QTest::addColumn<QByteArray>("text"); // empty: the file is gone
    QTest::addColumn<int>("line");        // 0: no line
    QTest::addColumn<QString>("what");
    QTest::newRow("not TOML") << QByteArray("name = \"jig\"\nreplies = \n") << 2 << "";
    QTest::newRow("unknown key") << QByteArray("name = \"jig\"\ncolour = \"red\"\n") << 2
                                 << "colour";
    QTest::newRow("step with two actions")
        << QByteArray("name = \"jig\"\n\n[[before]]\nsend = \"1\"\nexpect = \"=> \"\n") << 3
        << "2 actions";
    // The fault lies in a single value, so the expected line is that of timeout itself, the
    // fourth.
    QTest::newRow("timeout not above 0")
        << QByteArray("name = \"jig\"\n[[after]]\nexpect = \"=> \"\ntimeout = 0\n") << 4
        << "timeout";
    QTest::newRow("variable nothing defines")
        << QByteArray("name = \"jig\"\n\n[[before]]\nsend = \"loady ${load_adress}\\r\"\n") << 3
        << "load_adress";
    QTest::newRow("file gone") << QByteArray() << 0 << "cannot be read";
}

void CStationWindowTest::unusableProfileIsRefusedAtStart() {
    QFETCH(QByteArray, text);
    QFETCH(int, line);
    QFETCH(QString, what);
    // For the row without text a usable profile is written first, because the chooser has to offer
    // the file before it can vanish.
    const QString path = WriteProfile("jig.toml", text.isEmpty() ? kMenuProfile : text);
    QVERIFY(!path.isEmpty());
    std::atomic<bool> bPlayed{false};
    m_script.play = [&bPlayed](CScriptedPorts&, const std::atomic<bool>&) { bPlayed = true; };
    // init() leaves config as the last run set it. Cleared here, an empty port list at the end
    // proves that no engine was given a set-up.
    m_script.config = StationConfig{};
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1"});
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    profile->setCurrentIndex(profile->findText(QStringLiteral("jig")));
    QCOMPARE(profile->currentData().toString(), path);
    // Removed after it was chosen and before Start(), so the loss can be noticed only when the
    // profile is read for the run.
    if (text.isEmpty())
        QVERIFY(QFile::remove(path));

    window->Start();
    QVERIFY(!window->IsRunning());
    QVERIFY(window->Tiles().empty());
    const QString problem = Label(window.get(), "problem")->text();
    // A message about a line begins "path:2: ", one about the file as a whole "path: ".
    const QString where = line > 0 ? path + QStringLiteral(":%1: ").arg(line) : path + ": ";
    QVERIFY2(problem.startsWith(where), qPrintable(problem));
    QVERIFY2(problem.contains(what), qPrintable(problem));
    QVERIFY(!bPlayed);
    QVERIFY(m_script.config.ports.empty());
}

void CStationWindowTest::stepsAndVerifiedUnitsShowOnTilesTotalsAndList() {
    // The script waits for the test's look at each stage before it goes on.
    std::atomic<int> stage{0};
    std::atomic<int> looked{0};
    // Lets the script go on once the test has looked n times. It also gives up when the run is
    // stopped, so the script can still come to its end if the test never gets that far.
    auto await = [&looked](int n, const std::atomic<bool>& stop) {
        while (looked < n && !stop)
            std::this_thread::sleep_for(5ms);
    };
    m_script.play = [&](CScriptedPorts& o, const std::atomic<bool>& stop) {
        o.OnPortState(0, PortState::Waiting, "");
        o.OnPortState(1, PortState::Waiting, "");
        // COM1: a unit whose image the device proves.
        o.OnPortState(0, PortState::Upgrading, "");
        o.OnProgress(0, 0, 8192);
        o.OnStepLine(0, kPromptStep);
        // Raised after the reports were made, which does not mean that the tile shows them
        // already. The test therefore waits for the stage first and then for the tile's text.
        stage = 1;
        await(1, stop);
        o.OnStatusLine(0, kPromptDone);
        o.OnProgress(0, 8192, 8192);
        o.OnStatusLine(0, "Upgrade successful!");
        o.OnStepLine(0, kVerifyStep);
        stage = 2;
        await(2, stop);
        o.OnStatusLine(0, kVerifyDone);
        o.OnUnitFinished(0, Record("COM1", 1, UnitResult::Passed, kVerifyDone, true));
        o.OnPortState(0, PortState::Passed, "");
        // COM2: a unit whose device does not confirm the image.
        o.OnPortState(1, PortState::Upgrading, "");
        o.OnStepLine(1, kVerifyStep);
        o.OnStatusLine(1, "Verifying.... Failed.");
        o.OnStatusLine(1, kFailedStepText);
        // The unit carries false and not nullopt: the device was asked and did not confirm. It has
        // to count as failed and must not add to the verified total.
        o.OnUnitFinished(1, Record("COM2", 2, UnitResult::Failed, kFailedStepText, false));
        o.OnPortState(1, PortState::Failed, kFailedStepText);
        stage = 3;
        UntilStopped(stop);
        o.OnPortState(0, PortState::Done, "");
        o.OnPortState(1, PortState::Done, "");
    };
    auto window = ShowWindow();
    QVERIFY(window);
    window->SetImagePath(MakeImage("image.bin", 8192));
    window->ChoosePorts({"COM1", "COM2"});
    auto* profile = window->findChild<QComboBox*>(QStringLiteral("profile"));
    // Chosen by the entry's data, the profile's own name, and not by the text on show.
    profile->setCurrentIndex(profile->findData(QStringLiteral("uboot")));
    auto* verified = Label(window.get(), "totalVerified");
    QVERIFY(verified->isHidden());
    window->Start();
    QVERIFY2(window->IsRunning(), qPrintable(Label(window.get(), "problem")->text()));
    CPortTile* tile = window->Tiles()[0];

    QTRY_COMPARE(stage.load(), 1);
    QTRY_COMPARE(tile->DetailText(), QString::fromUtf8(kPromptStep));
    QCOMPARE(tile->StateWords(), QStringLiteral("Upgrading"));
    // Releases the script from its first wait. Before this the step's text cannot be replaced by
    // the next one, so the checks above have no race to lose.
    looked = 1;
    QTRY_COMPARE(stage.load(), 2);
    QTRY_COMPARE(tile->DetailText(), QString::fromUtf8(kVerifyStep));
    looked = 2;
    QTRY_COMPARE(stage.load(), 3);

    QTRY_COMPARE(tile->StateWords(), QStringLiteral("Passed · verified"));
    QCOMPARE(tile->DetailText(), QString());
    QVERIFY2(tile->accessibleName().startsWith(QStringLiteral("COM1: Passed · verified")),
             qPrintable(tile->accessibleName()));
    QTRY_COMPARE(window->Tiles()[1]->StateWords(), QStringLiteral("Failed"));
    QCOMPARE(window->Tiles()[1]->DetailText(), QString::fromUtf8(kFailedStepText));
    QTRY_COMPARE(Label(window.get(), "totalPassed")->text(), QStringLiteral("Passed 1"));
    QCOMPARE(Label(window.get(), "totalFailed")->text(), QStringLiteral("Failed 1"));
    // One of the two units was confirmed, so the total is 1. The label was hidden before the run
    // and appears with a profile that verifies.
    QCOMPARE(verified->text(), QStringLiteral("Verified 1"));
    QVERIFY(verified->isVisible());

    auto* events = window->findChild<QTreeWidget*>(QStringLiteral("events"));
    QCOMPARE(events->topLevelItemCount(), 2);
    // The newest unit is on top: COM2 finished last and takes row 0, COM1 follows in row 1.
    QCOMPARE(events->topLevelItem(0)->text(3),
             QStringLiteral("failed: ") + QString::fromUtf8(kFailedStepText));
    QCOMPARE(events->topLevelItem(1)->text(3), QStringLiteral("passed · verified"));
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());

    // A run whose profile proves nothing counts no verified units.
    profile->setCurrentIndex(profile->findData(QStringLiteral("strict")));
    m_script.play = [](CScriptedPorts&, const std::atomic<bool>& stop) { UntilStopped(stop); };
    window->Start();
    QVERIFY(window->IsRunning());
    // The label was visible after the run before, so this start has to have hidden it again.
    QVERIFY(verified->isHidden());
    window->Stop();
    QTRY_VERIFY(!window->IsRunning());
}

QTEST_MAIN(CStationWindowTest)
#include "StationWindowTest.moc"
