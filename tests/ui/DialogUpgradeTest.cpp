// Upgrade from the window: what the operator sees at each stage of a transfer against the
// simulated device on a pseudo-terminal, the failures, and what the window does with clicks
// and close requests that arrive while a command runs.

#include "tests/ui/UiTestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

// The tests against the simulated device need it in the build.
#define REQUIRE_DEVICE_SIM()                                                                       \
    do {                                                                                           \
        if (CLinkedDeviceSim::Program().isEmpty())                                                 \
            QSKIP("device-sim is not part of this build");                                         \
    } while (false)

namespace {

const QString kConnecting = QStringLiteral("Connecting....");
const QString kConnected = kConnecting + QStringLiteral(" Connected.\r\nInitializing....");
const QString kUpgrading = kConnected + QStringLiteral(" Complete.\r\nUpgrading....\r\n");

// Records what the operator could see at every pump of a command: the stages as they were
// painted. Equal neighbours are kept once.
class CStageRecorder {
public:
    explicit CStageRecorder(CShownDialog& shown) : m_pShown(&shown) {
        shown.platform.SetPumpHook([this] {
            Add(TakeSnapshot(*m_pShown));
            m_positions.push_back(m_pShown->platform.GetProgressPos(kIdProgress));
        });
    }
    ~CStageRecorder() { m_pShown->platform.SetPumpHook({}); }

    const QList<DialogSnapshot>& Stages() const { return m_stages; }
    const std::vector<std::int32_t>& Positions() const { return m_positions; }

private:
    void Add(const DialogSnapshot& snapshot) {
        if (m_stages.isEmpty() || !(m_stages.back() == snapshot))
            m_stages.push_back(snapshot);
    }

    CShownDialog* m_pShown;
    QList<DialogSnapshot> m_stages;
    std::vector<std::int32_t> m_positions;
};

// Every change of the enabled state of the Upgrade button, the Browse button and the port list,
// in the order they happened.
class CEnablingRecorder : public QObject {
public:
    explicit CEnablingRecorder(const CShownDialog& shown) {
        for (int nId : {kIdOk, kIdButtonBrowse, kIdComboPort}) {
            QWidget* widget = shown.platform.Control(nId);
            m_ids[widget] = nId;
            widget->installEventFilter(this);
        }
    }

    const QList<std::pair<int, bool>>& Changes() const { return m_changes; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::EnabledChange) {
            auto* widget = static_cast<QWidget*>(watched);
            m_changes.push_back({m_ids[widget], widget->isEnabled()});
        }
        return false;
    }

private:
    std::map<QWidget*, int> m_ids;
    QList<std::pair<int, bool>> m_changes;
};

DialogSnapshot Stage(const char* caption, bool bEnabled, const QString& status) {
    return {QString::fromLatin1(caption), bEnabled, bEnabled, bEnabled, status};
}

} // namespace

class CDialogUpgradeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void portThatCannotOpenDisablesNothing_data();
    void portThatCannotOpenDisablesNothing();
    void successShowsEveryStage();
    void failureShowsErrorAndEnablesAgain_data();
    void failureShowsErrorAndEnablesAgain();
    void secondUpgradeSendsTheImageAgain();
    void browseClickDuringUpgradeIsIgnored();
    void closeDuringUpgradeEndsDialogAfterIt_data();
    void closeDuringUpgradeEndsDialogAfterIt();
    void dialogKeysDuringUpgradeDoNothing_data();
    void dialogKeysDuringUpgradeDoNothing();

private:
    bool StartDevice(CLinkedDeviceSim& device, const QStringList& arguments = {});

    QTemporaryDir m_dir;
    QString m_imagePath;
    QByteArray m_image;
    std::unique_ptr<CShownDialog> m_pShown;
};

void CDialogUpgradeTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The dialog's ports live in our folder: COM1 is the simulator when a test starts one,
    // every other port is missing. The machine's own serial ports are never touched.
    qputenv("UPGRADE_PORT_DIR", m_dir.path().toLocal8Bit());
    // Four full blocks and a short one of 904 bytes.
    m_image = ImageBytes(5000, 1, 24, 6, 30);
    m_imagePath = m_dir.filePath("image.bin");
    QVERIFY(WriteFile(m_imagePath, m_image));
}

void CDialogUpgradeTest::init() {
    m_pShown = std::make_unique<CShownDialog>();
    m_pShown->Browse(m_imagePath);
    QCOMPARE(m_pShown->Text(kIdEditStatus), QStringLiteral("File verified!\r\n"));
}

void CDialogUpgradeTest::cleanup() {
    m_pShown.reset();
    QFile::remove(m_dir.filePath("COM1"));
    QFile::remove(m_dir.filePath("received.bin"));
}

bool CDialogUpgradeTest::StartDevice(CLinkedDeviceSim& device, const QStringList& arguments) {
    if (!device.Start(m_dir.filePath("COM1"), arguments)) {
        qWarning("%s", qPrintable(device.Error()));
        return false;
    }
    return true;
}

void CDialogUpgradeTest::portThatCannotOpenDisablesNothing_data() {
    QTest::addColumn<int>("port");
    QTest::newRow("no port selected") << 0;
    QTest::newRow("COM5 has no device") << 5;
}

void CDialogUpgradeTest::portThatCannotOpenDisablesNothing() {
    QFETCH(int, port);
    if (port > 0)
        m_pShown->SelectPort(port);
    CStageRecorder stages(*m_pShown);
    CEnablingRecorder enabling(*m_pShown);
    m_pShown->Click(kIdOk);

    const QString failed = QStringLiteral("Cannot open COM Port!\r\n");
    QCOMPARE(stages.Stages(), QList<DialogSnapshot>{Stage("Upgrade", true, "")});
    QCOMPARE(TakeSnapshot(*m_pShown), Stage("Upgrade", true, failed));
    QCOMPARE(enabling.Changes(), (QList<std::pair<int, bool>>{}));
    QCOMPARE(m_pShown->platform.GetProgressPos(kIdProgress), 0);
    QVERIFY(m_pShown->dialog.Image().IsOpen());
}

void CDialogUpgradeTest::successShowsEveryStage() {
    REQUIRE_DEVICE_SIM();
    CLinkedDeviceSim device;
    const QString received = m_dir.filePath("received.bin");
    QVERIFY(StartDevice(device, {"--out", received}));
    m_pShown->SelectPort(1);

    CStageRecorder stages(*m_pShown);
    CEnablingRecorder enabling(*m_pShown);
    m_pShown->Click(kIdOk);

    // Before the port opens, while connecting, while the header block is answered, while the
    // data blocks go out.
    const QList<DialogSnapshot> expected{
        Stage("Upgrade", true, ""),
        Stage("Connecting", false, kConnecting),
        Stage("Connecting", false, kConnected),
        Stage("Upgrading", false, kUpgrading),
    };
    QCOMPARE(stages.Stages(), expected);
    QCOMPARE(TakeSnapshot(*m_pShown),
             Stage("Upgrade", true, kUpgrading + QStringLiteral("Upgrade successful!\r\n")));
    // Disabled and enabled again in the order Upgrade, Browse, port list.
    const QList<std::pair<int, bool>> enablingExpected{
        {kIdOk, false}, {kIdButtonBrowse, false}, {kIdComboPort, false},
        {kIdOk, true},  {kIdButtonBrowse, true},  {kIdComboPort, true}};
    QCOMPARE(enabling.Changes(), enablingExpected);

    // The pumps after the four full blocks saw the bar move block by block; the end shows the
    // whole payload.
    std::vector<std::int32_t> dataPositions;
    for (std::int32_t position : stages.Positions()) {
        if (position > 0)
            dataPositions.push_back(position);
    }
    QCOMPARE(dataPositions, (std::vector<std::int32_t>{1024, 2048, 3072, 4096}));
    QCOMPARE(m_pShown->platform.GetProgressPos(kIdProgress), 5000);
    QCOMPARE(m_pShown->ProgressBar()->value(), 5000);
    QCOMPARE(m_pShown->ProgressBar()->maximum(), 5000);

    // The port list had the focus when it was disabled; no other box took it over and
    // selected its text.
    QVERIFY(
        !qobject_cast<QLineEdit*>(m_pShown->platform.Control(kIdEditFileName))->hasSelectedText());

    QVERIFY(device.WaitForEnd(10000));
    QFile file(received);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), m_image.mid(16));
    QVERIFY(m_pShown->dialog.Image().IsOpen());
}

void CDialogUpgradeTest::failureShowsErrorAndEnablesAgain_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("lastStage"); // the status of the last stage the operator saw
    QTest::addColumn<int>("position");      // where the bar stands afterwards
    QTest::newRow("header block refused")
        << "answer:header:15000000000000000000" << kConnected << 0;
    // The bar stands at the block that failed.
    QTest::newRow("data block 3 refused") << "nak-block:3" << kUpgrading << 3 * 1024;
}

void CDialogUpgradeTest::failureShowsErrorAndEnablesAgain() {
    REQUIRE_DEVICE_SIM();
    QFETCH(QString, fault);
    QFETCH(QString, lastStage);
    QFETCH(int, position);
    CLinkedDeviceSim device;
    QVERIFY(StartDevice(device, {"--fault", fault}));
    m_pShown->SelectPort(1);

    CStageRecorder stages(*m_pShown);
    CEnablingRecorder enabling(*m_pShown);
    m_pShown->Click(kIdOk);

    QList<DialogSnapshot> expected{
        Stage("Upgrade", true, ""),
        Stage("Connecting", false, kConnecting),
        Stage("Connecting", false, kConnected),
        Stage("Upgrading", false, kUpgrading),
    };
    while (expected.back().status != lastStage)
        expected.pop_back();
    QCOMPARE(stages.Stages(), expected);
    QCOMPARE(TakeSnapshot(*m_pShown),
             Stage("Upgrade", true, lastStage + QStringLiteral("Error occurs!\r\n")));
    const QList<std::pair<int, bool>> enablingExpected{
        {kIdOk, false}, {kIdButtonBrowse, false}, {kIdComboPort, false},
        {kIdOk, true},  {kIdButtonBrowse, true},  {kIdComboPort, true}};
    QCOMPARE(enabling.Changes(), enablingExpected);
    QCOMPARE(m_pShown->platform.GetProgressPos(kIdProgress), position);
    QVERIFY(m_pShown->dialog.Image().IsOpen());
}

void CDialogUpgradeTest::secondUpgradeSendsTheImageAgain() {
    REQUIRE_DEVICE_SIM();
    m_pShown->SelectPort(1);
    const QString success = kUpgrading + QStringLiteral("Upgrade successful!\r\n");
    // The simulator takes one file and ends, so each run gets a fresh one on the same COM1.
    for (int run = 1; run <= 2; ++run) {
        CLinkedDeviceSim device;
        const QString received = m_dir.filePath(QStringLiteral("received-%1.bin").arg(run));
        QVERIFY(StartDevice(device, {"--out", received}));
        m_pShown->Click(kIdOk);
        QVERIFY2(
            m_pShown->Text(kIdEditStatus) == success,
            qPrintable(
                QStringLiteral("run %1: %2").arg(run).arg(Visible(m_pShown->Text(kIdEditStatus)))));
        QCOMPARE(m_pShown->Text(kIdOk), QStringLiteral("Upgrade"));
        QVERIFY(device.WaitForEnd(10000));
        QFile file(received);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), m_image.mid(16));
    }
}

void CDialogUpgradeTest::browseClickDuringUpgradeIsIgnored() {
    REQUIRE_DEVICE_SIM();
    CLinkedDeviceSim device;
    QVERIFY(StartDevice(device));
    m_pShown->SelectPort(1);
    const int nDialogsBefore = m_pShown->platform.FileDialogCount();

    // The click waits in the queue and reaches the window at the Upgrade command's first pump,
    // while Browse is still enabled. Were it run, it would close the image and open a missing
    // file in its place, and the transfer would send nothing of the image.
    m_pShown->platform.QueueFile(m_dir.filePath("missing.bin"));
    int nClicksDuringCommand = 0;
    QObject::connect(m_pShown->Button(kIdButtonBrowse), &QPushButton::pressed, [&] {
        if (m_pShown->dialog.IsCommandRunning())
            ++nClicksDuringCommand;
    });
    QMetaObject::invokeMethod(m_pShown->Button(kIdButtonBrowse), "click", Qt::QueuedConnection);
    m_pShown->Click(kIdOk);

    QCOMPARE(nClicksDuringCommand, 1);
    QCOMPARE(m_pShown->platform.FileDialogCount(), nDialogsBefore);
    QCOMPARE(m_pShown->Text(kIdEditStatus), kUpgrading + QStringLiteral("Upgrade successful!\r\n"));
    QCOMPARE(m_pShown->Text(kIdEditFileName), m_imagePath);
    QVERIFY(m_pShown->dialog.Image().IsOpen());
}

void CDialogUpgradeTest::closeDuringUpgradeEndsDialogAfterIt_data() {
    QTest::addColumn<int>("delayMs"); // -1: queued before the Upgrade click
    QTest::newRow("close box before the first pump") << -1;
    QTest::newRow("close box during the transfer") << 600;
}

void CDialogUpgradeTest::closeDuringUpgradeEndsDialogAfterIt() {
    REQUIRE_DEVICE_SIM();
    QFETCH(int, delayMs);
    m_pShown.reset();

    // A request during the blocks needs a transfer that lasts: paced like a real line, the
    // image below takes well over a second.
    CLinkedDeviceSim device;
    QVERIFY(StartDevice(device, delayMs < 0 ? QStringList{} : QStringList{"--baud", "115200"}));
    const QByteArray bigImage = ImageBytes(20000);
    const QString bigPath = m_dir.filePath("big.bin");
    QVERIFY(WriteFile(bigPath, bigImage));

    CScriptedFilePlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    platform.QueueFile(bigPath);

    QString statusWhenClosed;
    bool bEndedEarly = false;
    QString statusAtEnd;
    QTimer::singleShot(0, [&] {
        QWidget* window = platform.Window();
        QTest::mouseClick(platform.Control(kIdButtonBrowse), Qt::LeftButton);
        qobject_cast<QComboBox*>(platform.Control(kIdComboPort))->setCurrentIndex(0);

        auto requestClose = [&platform, window, &statusWhenClosed] {
            statusWhenClosed = ToQString(platform.GetControlText(kIdEditStatus));
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
        };
        if (delayMs < 0)
            requestClose();
        else
            QTimer::singleShot(delayMs, window, requestClose);

        platform.SetPumpHook([&] { bEndedEarly = bEndedEarly || platform.HasEnded(); });
        QTest::mouseClick(platform.Control(kIdOk), Qt::LeftButton);
        platform.SetPumpHook({});
        statusAtEnd = ToQString(platform.GetControlText(kIdEditStatus));
    });
    QCOMPARE(dialog.DoModal(), kIdCancel);

    QVERIFY(!bEndedEarly);
    QCOMPARE(statusAtEnd, kUpgrading + QStringLiteral("Upgrade successful!\r\n"));
    // The request came while the transfer ran, not after it.
    if (delayMs >= 0)
        QVERIFY2(statusWhenClosed.startsWith(kConnecting) &&
                     !statusWhenClosed.contains(QStringLiteral("successful")),
                 qPrintable(Visible(statusWhenClosed)));
    QVERIFY(!platform.Window()->isVisible());
}

void CDialogUpgradeTest::dialogKeysDuringUpgradeDoNothing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("delayMs"); // -1: at the command's first pump, buttons still enabled
    QTest::newRow("Esc at the first pump") << int(Qt::Key_Escape) << -1;
    QTest::newRow("Esc during the transfer") << int(Qt::Key_Escape) << 600;
    QTest::newRow("Enter at the first pump") << int(Qt::Key_Return) << -1;
    QTest::newRow("Tab at the first pump") << int(Qt::Key_Tab) << -1;
}

// The command's pump passes keys to the control with the focus but applies none of the
// dialog's own: Esc cancels nothing, Enter presses no button, Tab moves no focus. Once the
// command is over, Esc ends the idle dialog again.
void CDialogUpgradeTest::dialogKeysDuringUpgradeDoNothing() {
    REQUIRE_DEVICE_SIM();
    QFETCH(int, key);
    QFETCH(int, delayMs);
    m_pShown.reset();

    CLinkedDeviceSim device;
    QVERIFY(StartDevice(device, delayMs < 0 ? QStringList{} : QStringList{"--baud", "115200"}));
    const QString bigPath = m_dir.filePath("big.bin");
    QVERIFY(WriteFile(bigPath, ImageBytes(20000)));

    CScriptedFilePlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    platform.QueueFile(bigPath);

    bool bDelivered = false;
    bool bEndedByKey = false;
    bool bCommandRunningAtKey = false;
    QWidget* focusBefore = nullptr;
    QWidget* focusAfter = nullptr;
    int nClicksDuringCommand = 0;
    bool bEndedAfterCommand = false;
    QString statusAtEnd;
    QTimer::singleShot(0, [&] {
        QWidget* window = platform.Window();
        QTest::mouseClick(platform.Control(kIdButtonBrowse), Qt::LeftButton);
        qobject_cast<QComboBox*>(platform.Control(kIdComboPort))->setCurrentIndex(0);
        for (int nId : {kIdOk, kIdButtonBrowse})
            QObject::connect(qobject_cast<QPushButton*>(platform.Control(nId)),
                             &QPushButton::clicked, window, [&] {
                                 if (dialog.IsCommandRunning())
                                     ++nClicksDuringCommand;
                             });

        // Given to the control with the focus, as the keyboard gives it, at a pump.
        auto pressKey = [&, window] {
            bCommandRunningAtKey = dialog.IsCommandRunning();
            focusBefore = window->focusWidget();
            QTest::keyClick(focusBefore != nullptr ? focusBefore : window, Qt::Key(key));
            focusAfter = window->focusWidget();
            bEndedByKey = platform.HasEnded();
            bDelivered = true;
        };
        if (delayMs < 0)
            QMetaObject::invokeMethod(window, pressKey, Qt::QueuedConnection);
        else
            QTimer::singleShot(delayMs, window, pressKey);

        QTest::mouseClick(platform.Control(kIdOk), Qt::LeftButton);
        statusAtEnd = ToQString(platform.GetControlText(kIdEditStatus));
        bEndedAfterCommand = platform.HasEnded();
        QTest::keyClick(window, Qt::Key_Escape);
    });
    QCOMPARE(dialog.DoModal(), kIdCancel);

    QVERIFY(bDelivered);
    QVERIFY(bCommandRunningAtKey);
    QVERIFY(!bEndedByKey);
    QVERIFY(!bEndedAfterCommand);
    QCOMPARE(focusAfter, focusBefore);
    QCOMPARE(nClicksDuringCommand, 0);
    QCOMPARE(statusAtEnd, kUpgrading + QStringLiteral("Upgrade successful!\r\n"));
}

QTEST_MAIN(CDialogUpgradeTest)
#include "DialogUpgradeTest.moc"
