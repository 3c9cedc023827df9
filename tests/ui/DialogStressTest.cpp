// Fifty upgrades in a row in one modal run of the window against the simulated device, success
// and failure by turns, with Browse and Upgrade clicks and close requests reaching the window
// through the transfer's own pumps. After every upgrade the window must be ready for the next
// one, tell exactly the outcome the device saw, still hold the image, and the process must hold
// no more descriptors than after the first upgrade.

#include "tests/ui/UiTestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kRounds = 50;
// Two full blocks and a short one: five pumps in a successful upgrade (the command's own, one
// handshake attempt, the pause before the header block, after blocks 1 and 2).
constexpr int kPayloadSize = 3000;
constexpr int kPumpsOfSuccess = 5;
// Every failure below is met after the header pause, so these pumps always come.
constexpr int kPumpsOfFailure = 3;
constexpr int kDeviceEndMs = 10000;
// Ends the modal run when a round failed before the last close request.
constexpr int kAbandonedEndCode = -1;

const QString kConnecting = QStringLiteral("Connecting....");
const QString kConnected = kConnecting + QStringLiteral(" Connected.\r\nInitializing....");
const QString kUpgrading = kConnected + QStringLiteral(" Complete.\r\nUpgrading....\r\n");
const QString kSuccessful = QStringLiteral("Upgrade successful!\r\n");
const QString kErrorOccurs = QStringLiteral("Error occurs!\r\n");

// Failures that end the transfer at once: an answer refused outright or a line that is gone.
// None leaves the sender waiting out a read time-out, which would make fifty rounds slow.
struct FaultCase {
    const char* rule;
    bool bHeaderAccepted; // whether "Upgrading" was reached before the failure
};
const FaultCase kFaults[] = {
    {"nak-block:1", true},
    {"answer:header:15000000000000000000", false}, // NAK before anything else
    {"hangup-after:1", true},
    {"end-nak", true},
    {"nak-block:3", true},                         // the short last block
    {"answer:header:00000000000000001500", false}, // NAK after the padding
    {"hangup-after:2", true},
    {"hangup:eot", true},
    {"nak-block:2", true},
    {"answer:header:43431500000000000000", false}, // repeated requests, then NAK
    {"hangup:header", true},
    {"hangup-after:3", true}, // after the last block: EOT meets a dead line
};

enum class Request { Browse, Upgrade, CloseBox, Escape };

const char* NameOf(Request request) {
    switch (request) {
    case Request::Browse:
        return "Browse click";
    case Request::Upgrade:
        return "Upgrade click";
    case Request::CloseBox:
        return "close box";
    case Request::Escape:
        return "Esc";
    }
    return "?";
}

// One request, posted at a pump of the transfer and delivered by that same pump.
struct PlannedRequest {
    Request request;
    int nPump; // 1-based, counted from the Upgrade click
};

struct RoundPlan {
    int nRound;
    const FaultCase* pFault; // none: the device takes the image
    QString expectedStatus;
    std::vector<PlannedRequest> requests;
    bool bCloses = false;
};

// Success on odd rounds, a fault on even ones; the requests move over the pumps from round to
// round, so that each kind meets the enabled buttons of the command's first pump as well as
// the disabled ones of the transfer.
RoundPlan PlanRound(int nRound) {
    RoundPlan plan{nRound, nullptr, kUpgrading + kSuccessful, {}};
    if (nRound % 2 == 0) {
        plan.pFault = &kFaults[static_cast<std::size_t>(nRound / 2 - 1) % std::size(kFaults)];
        plan.expectedStatus =
            (plan.pFault->bHeaderAccepted ? kUpgrading : kConnected) + kErrorOccurs;
    }
    const int nPumps = plan.pFault == nullptr ? kPumpsOfSuccess : kPumpsOfFailure;
    const int nTurn = nRound / 2;
    plan.requests.push_back({Request::Browse, 1 + nTurn % nPumps});
    if (nRound % 4 == 0 || nRound % 4 == 1)
        plan.requests.push_back({Request::Upgrade, 1 + (nTurn + 1) % nPumps});
    // The last round must close: that request really ends the dialog. Esc during a command is
    // not a close request: the command's pump applies none of the dialog's keys.
    if (nRound % 3 != 1 || nRound == kRounds) {
        const Request request = (nRound / 3) % 2 == 0 ? Request::CloseBox : Request::Escape;
        plan.requests.push_back({request, 1 + (nTurn + 2) % nPumps});
        plan.bCloses = request == Request::CloseBox;
    }
    return plan;
}

QString Describe(const DialogSnapshot& snapshot) {
    const std::unique_ptr<char[]> text(toString(snapshot));
    return QString::fromUtf8(text.get());
}

int OpenDescriptorCount() {
    int nCount = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++nCount;
    return nCount;
}

// The real Qt window whose end can be held back: each call to EndDialog is recorded with what
// the window showed and whether a command was still running, and passed on only when not held.
// So one modal run carries many close requests, and each of them shows when it took effect.
class CHeldEndPlatform : public CScriptedFilePlatform {
public:
    struct EndCall {
        int nEndCode;
        int nPumpsBefore;
        bool bCommandRunning;
        DialogSnapshot shown;
    };

    void Watch(const CUpgradeUtilityDlg& dialog) { m_pDialog = &dialog; }
    void HoldEnd(bool bHold) { m_bHoldEnd = bHold; }
    void StartRound() {
        m_nPumps = 0;
        m_ends.clear();
    }
    int Pumps() const { return m_nPumps; }
    const std::vector<EndCall>& Ends() const { return m_ends; }

    DialogSnapshot Shown() const {
        return {ToQString(GetControlText(kIdOk)), IsControlEnabled(kIdOk),
                IsControlEnabled(kIdButtonBrowse), IsControlEnabled(kIdComboPort),
                ToQString(GetControlText(kIdEditStatus))};
    }

    void EndDialog(int nEndCode) override {
        m_ends.push_back(
            {nEndCode, m_nPumps, m_pDialog != nullptr && m_pDialog->IsCommandRunning(), Shown()});
        if (!m_bHoldEnd)
            CScriptedFilePlatform::EndDialog(nEndCode);
    }

    void PumpOneMessage() override {
        ++m_nPumps;
        CScriptedFilePlatform::PumpOneMessage();
    }

private:
    const CUpgradeUtilityDlg* m_pDialog = nullptr;
    bool m_bHoldEnd = true;
    int m_nPumps = 0;
    std::vector<EndCall> m_ends;
};

} // namespace

class CDialogStressTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fiftyUpgradesInARow();

private:
    struct Delivery {
        Request request;
        int nPump;
        bool bCommandRunning;
        bool bTargetEnabled;
    };

    void RunRound(const RoundPlan& plan);
    void PostRequest(Request request);

    QTemporaryDir m_dir;
    QString m_imagePath;
    QByteArray m_image;
    QString m_devicePath; // the simulator, run through a script that keeps its exit status

    CHeldEndPlatform* m_pPlatform = nullptr;
    CUpgradeUtilityDlg* m_pDialog = nullptr;
    std::vector<Delivery> m_deliveries;
    bool m_bEndedDuringPumps = false;
    // Over all rounds: how often each request came at the command's first pump, and later.
    std::map<std::pair<Request, bool>, int> m_tally;
};

void CDialogStressTest::initTestCase() {
    if (CLinkedDeviceSim::Program().isEmpty())
        QSKIP("device-sim is not part of this build");
    QVERIFY(m_dir.isValid());
    qputenv("UPGRADE_PORT_DIR", m_dir.path().toLocal8Bit());
    m_image = ImageBytes(kPayloadSize, 1, 24, 6, 30);
    m_imagePath = m_dir.filePath("image.bin");
    QVERIFY(WriteFile(m_imagePath, m_image));

    // The simulator's exit status is its verdict; CLinkedDeviceSim starts whatever program it is
    // given with "--link PATH" first, so a small script in between writes the status to the file
    // named by the next argument.
    QString program = CLinkedDeviceSim::Program();
    program.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    m_devicePath = m_dir.filePath("device-sim-status.sh");
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "link_option=$1 link=$2 status=$3\n"
                                          "shift 3\n"
                                          "'%1' \"$link_option\" \"$link\" \"$@\"\n"
                                          "echo $? >\"$status\"\n")
                               .arg(program);
    QVERIFY(WriteFile(m_devicePath, script.toLocal8Bit()));
    QVERIFY(QFile::setPermissions(m_devicePath,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void CDialogStressTest::PostRequest(Request request) {
    CHeldEndPlatform& platform = *m_pPlatform;
    QWidget* target = request == Request::Browse    ? platform.Control(kIdButtonBrowse)
                      : request == Request::Upgrade ? platform.Control(kIdOk)
                                                    : platform.Window();
    const int nPump = platform.Pumps();
    // Queued: the pump that is about to run delivers it, as it would a click or a key that the
    // operator gave while the transfer was busy.
    QMetaObject::invokeMethod(
        target,
        [this, request, target, nPump] {
            m_deliveries.push_back(
                {request, nPump, m_pDialog->IsCommandRunning(), target->isEnabled()});
            switch (request) {
            case Request::Browse:
            case Request::Upgrade:
                // Does nothing on a disabled button, as a mouse click would not.
                static_cast<QPushButton*>(target)->click();
                break;
            case Request::CloseBox:
                target->close();
                break;
            case Request::Escape: {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(target, &press);
                break;
            }
            }
        },
        Qt::QueuedConnection);
}

void CDialogStressTest::RunRound(const RoundPlan& plan) {
    CHeldEndPlatform& platform = *m_pPlatform;
    const QString received = m_dir.filePath("received.bin");
    const QString exitFile = m_dir.filePath("device-exit");
    QFile::remove(received);
    QFile::remove(exitFile);

    CLinkedDeviceSim device;
    // The idle time-out only bounds a simulator left behind if this test dies half-way.
    QStringList arguments{exitFile, "--out", received, "--idle-timeout", "5"};
    if (plan.pFault != nullptr)
        arguments << "--fault" << plan.pFault->rule;
    QVERIFY2(device.Start(m_dir.filePath("COM1"), arguments, m_devicePath),
             qPrintable(device.Error()));

    const int nFileDialogsBefore = platform.FileDialogCount();
    m_deliveries.clear();
    m_bEndedDuringPumps = false;
    platform.StartRound();
    // The last close is let through; the others are recorded and held, so that the run goes on.
    platform.HoldEnd(plan.nRound != kRounds);
    platform.SetPumpHook([this, &platform, &plan] {
        m_bEndedDuringPumps = m_bEndedDuringPumps || platform.HasEnded();
        for (const PlannedRequest& planned : plan.requests) {
            if (planned.nPump == platform.Pumps())
                PostRequest(planned.request);
        }
    });
    QTest::mouseClick(platform.Control(kIdOk), Qt::LeftButton);
    platform.SetPumpHook({});
    const int nPumps = platform.Pumps();
    const DialogSnapshot shown = platform.Shown();

    const QString where = QStringLiteral("round %1 (%2)")
                              .arg(plan.nRound)
                              .arg(plan.pFault ? plan.pFault->rule : "no fault");
    const auto say = [&where](const QString& what) { return qPrintable(where + ": " + what); };

    // The window is ready for the next upgrade and tells the outcome.
    const DialogSnapshot expected{"Upgrade", true, true, true, plan.expectedStatus};
    QVERIFY2(shown == expected, say(Describe(shown)));

    // Success shown exactly when the device took the whole image intact.
    QVERIFY2(device.WaitForEnd(kDeviceEndMs), say("device-sim did not end"));
    QFile exitStatus(exitFile);
    QVERIFY2(exitStatus.open(QIODevice::ReadOnly), say("device-sim left no exit status"));
    const int nDeviceExit = exitStatus.readAll().trimmed().toInt();
    QFile receivedFile(received);
    const QByteArray receivedBytes =
        receivedFile.open(QIODevice::ReadOnly) ? receivedFile.readAll() : QByteArray();
    const bool bDeviceIntact = nDeviceExit == 0 && receivedBytes == m_image.mid(16);
    QVERIFY2(shown.status.endsWith(kSuccessful) == bDeviceIntact,
             say(QStringLiteral("device-sim exited %1 with %2 of %3 bytes, the window shows \"%4\"")
                     .arg(nDeviceExit)
                     .arg(receivedBytes.size())
                     .arg(kPayloadSize)
                     .arg(Visible(shown.status))));
    QVERIFY2(bDeviceIntact == (plan.pFault == nullptr),
             say(QStringLiteral("device-sim exited %1").arg(nDeviceExit)));
    if (bDeviceIntact)
        QCOMPARE(platform.GetProgressPos(kIdProgress), kPayloadSize);

    // The clicks did nothing: no file dialog, the same path, the image still open.
    QVERIFY2(platform.FileDialogCount() == nFileDialogsBefore, say("a file dialog was opened"));
    QCOMPARE(ToQString(platform.GetControlText(kIdEditFileName)), m_imagePath);
    QCOMPARE(QString::fromStdU16String(m_pDialog->SelectedPath()), m_imagePath);
    QVERIFY2(m_pDialog->Image().IsOpen(), say("the image was closed"));

    // Every request reached the window while the command ran.
    QVERIFY2(m_deliveries.size() == plan.requests.size(),
             say(QStringLiteral("%1 of %2 requests delivered")
                     .arg(m_deliveries.size())
                     .arg(plan.requests.size())));
    for (const Delivery& delivery : m_deliveries) {
        QVERIFY2(
            delivery.bCommandRunning,
            say(QStringLiteral("%1 delivered after the command").arg(NameOf(delivery.request))));
        // The buttons are still enabled at the command's own pump, before the port opens;
        // the transfer disables them for every later one.
        const bool bFirstPump = delivery.nPump == 1;
        if (delivery.request == Request::Browse || delivery.request == Request::Upgrade)
            QVERIFY2(delivery.bTargetEnabled == bFirstPump,
                     say(QStringLiteral("%1 at pump %2 found the button %3")
                             .arg(NameOf(delivery.request))
                             .arg(delivery.nPump)
                             .arg(delivery.bTargetEnabled ? "enabled" : "disabled")));
        ++m_tally[{delivery.request, bFirstPump}];
    }

    // A close request ends the dialog once, after the transfer's last pump, with the outcome on
    // screen; without one (an Esc included) nothing ends it.
    if (!plan.bCloses) {
        QVERIFY2(platform.Ends().empty(), say("the dialog ended without a close request"));
        return;
    }
    QVERIFY2(platform.Ends().size() == 1,
             say(QStringLiteral("%1 ends for one close request").arg(platform.Ends().size())));
    const CHeldEndPlatform::EndCall& end = platform.Ends().front();
    QCOMPARE(end.nEndCode, kIdCancel);
    QVERIFY2(!end.bCommandRunning, say("the dialog ended while the command ran"));
    QVERIFY2(
        end.nPumpsBefore == nPumps,
        say(QStringLiteral("the dialog ended at pump %1 of %2").arg(end.nPumpsBefore).arg(nPumps)));
    QVERIFY2(end.shown == expected, say("the dialog ended before the outcome was shown"));
    QVERIFY2(!m_bEndedDuringPumps, say("the window ended during the transfer"));
    QCOMPARE(platform.HasEnded(), plan.nRound == kRounds);
}

void CDialogStressTest::fiftyUpgradesInARow() {
    CHeldEndPlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    platform.Watch(dialog);
    m_pPlatform = &platform;
    m_pDialog = &dialog;

    int nDescriptorsAfterFirst = -1;
    int nDescriptorsAfterLast = -1;
    int nRoundsRun = 0;
    qint64 nElapsedMs = 0;
    QTimer::singleShot(0, [&] {
        platform.QueueFile(m_imagePath);
        QTest::mouseClick(platform.Control(kIdButtonBrowse), Qt::LeftButton);
        qobject_cast<QComboBox*>(platform.Control(kIdComboPort))->setCurrentIndex(0);
        // Were any Browse click of the rounds run, it would open this file in the image's place.
        platform.QueueFile(m_dir.filePath("missing.bin"));

        QElapsedTimer clock;
        clock.start();
        for (int nRound = 1; nRound <= kRounds && !QTest::currentTestFailed(); ++nRound) {
            RunRound(PlanRound(nRound));
            if (QTest::currentTestFailed())
                break;
            nRoundsRun = nRound;
            if (nRound == 1)
                nDescriptorsAfterFirst = OpenDescriptorCount();
        }
        nElapsedMs = clock.elapsed();
        nDescriptorsAfterLast = OpenDescriptorCount();
        // After a failure the last close never came; the modal run must still end.
        platform.HoldEnd(false);
        platform.EndDialog(kAbandonedEndCode);
    });
    const int nEndCode = dialog.DoModal();
    m_pPlatform = nullptr;
    m_pDialog = nullptr;
    if (QTest::currentTestFailed())
        return;

    qInfo("%d upgrades in %lld ms", nRoundsRun, static_cast<long long>(nElapsedMs));
    QCOMPARE(nRoundsRun, kRounds);
    // The last round's close ended the modal run; the call above came too late to count.
    QCOMPARE(nEndCode, kIdCancel);
    QVERIFY(!platform.Window()->isVisible());
    QCOMPARE(nDescriptorsAfterLast, nDescriptorsAfterFirst);

    // Each kind of request came at the command's first pump, where the clicks meet enabled
    // buttons and only the dialog's own guard stops them, and during the transfer proper.
    for (Request request :
         {Request::Browse, Request::Upgrade, Request::CloseBox, Request::Escape}) {
        QVERIFY2(m_tally[std::pair(request, true)] > 0, NameOf(request));
        QVERIFY2(m_tally[std::pair(request, false)] > 0, NameOf(request));
    }
}

QTEST_MAIN(CDialogStressTest)
#include "DialogStressTest.moc"
