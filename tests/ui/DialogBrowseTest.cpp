// Browse: every outcome of choosing a file, after one or more earlier choices, with the
// operator's part of the file dialog played from a script.

#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

// Plays Browse with scripted answers and checks what the window holds afterwards: file name,
// status, version, Upgrade button, progress range and whether an image is open. The image files
// are written once into a temporary folder that the tests share, while init and cleanup give each
// test and each data row a fresh window, so one choice can affect another only within a row. The
// last test drops that window and runs the toolkit's real file dialog, with a timer acting as the
// operator.
class CDialogBrowseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void browseOutcomes_data();
    void browseOutcomes();
    void browseLeavesPortListBrowseAndCaptionAlone();
    void statusShowsOneLinePerVerdict();
    void clickDuringBrowseIsIgnored();
    void platformFileDialogGivesTheChosenPath_data();
    void platformFileDialogGivesTheChosenPath();

private:
    QString PathOf(const QString& key) const;

    // Lives as long as the test object; the folder and the files in it are removed when it is
    // destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<CShownDialog> m_pShown;
};

namespace {

// The files the operator can pick; "missing" names one that does not exist and "cancel" is the
// operator cancelling the file dialog.
const std::map<QString, QByteArray>& Files() {
    // Built on the first call and kept for the run. The arguments are the count of bytes after the
    // header, the version flag, then year, month and day, with a different signature byte for the
    // bad one. The accepted year 15 and month 12 stand right next to the rejected 14 and 13, so
    // together they pin the limits.
    static const std::map<QString, QByteArray> files{
        {"good-240630", ImageBytes(1500, 1, 24, 6, 30)},
        {"good-151231", ImageBytes(2048, 1, 15, 12, 31)},
        // Without a date the date bytes are never looked at.
        {"no-version", ImageBytes(3000, 0, 0xFF, 0xFF, 0xFF)},
        {"header-only", ImageBytes(0, 1, 25, 1, 2)},
        {"bad-signature", ImageBytes(100, 1, 24, 6, 30, 0xD1)},
        {"bad-year", ImageBytes(100, 1, 14, 6, 30)},
        {"bad-month", ImageBytes(100, 1, 24, 13, 30)},
        {"short", ImageBytes(0).left(10)},
    };
    return files;
}

} // namespace

void CDialogBrowseTest::initTestCase() {
    QVERIFY(m_dir.isValid());
    // "missing" and "cancel" have no entry in the map, so no file is written for them and the path
    // of "missing" leads nowhere.
    for (const auto& [key, bytes] : Files())
        QVERIFY(WriteFile(PathOf(key), bytes));
}

void CDialogBrowseTest::init() {
    m_pShown = std::make_unique<CShownDialog>();
}

// Resetting a pointer that is already empty does nothing, so a test may drop the window itself.
void CDialogBrowseTest::cleanup() {
    m_pShown.reset();
}

QString CDialogBrowseTest::PathOf(const QString& key) const {
    // An empty path is how the script says that the operator cancelled; other keys give a path in
    // the folder whether or not a file is there.
    if (key == "cancel")
        return QString();
    return m_dir.filePath(key + ".bin");
}

// Rows with one choice start from a new window; rows with two show what the second choice does to
// the state left by the first. A range of 100 is the one the window starts with, so it means that
// no image has set it yet.
void CDialogBrowseTest::browseOutcomes_data() {
    QTest::addColumn<QStringList>("choices"); // one Browse each, in order
    QTest::addColumn<QString>("shownFile");   // the file whose path the File Name box shows
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("upgradeEnabled");
    QTest::addColumn<int>("rangeHigh"); // the progress range is 0 .. rangeHigh
    QTest::addColumn<bool>("imageOpen");

    const QString notFound = "File NOT found!\r\n";
    const QString invalid = "Invalid File!\r\n";
    const QString verified = "File verified!\r\n";

    // With no earlier path to fall back on, cancelling ends in the same verdict as a file that
    // does not exist.
    QTest::newRow("first Browse cancelled")
        << QStringList{"cancel"} << "" << notFound << "" << false << 100 << false;
    QTest::newRow("file not found")
        << QStringList{"missing"} << "missing" << notFound << "" << false << 100 << false;
    QTest::newRow("wrong signature") << QStringList{"bad-signature"} << "bad-signature" << invalid
                                     << "" << false << 100 << false;
    QTest::newRow("year out of range")
        << QStringList{"bad-year"} << "bad-year" << invalid << "" << false << 100 << false;
    QTest::newRow("month out of range")
        << QStringList{"bad-month"} << "bad-month" << invalid << "" << false << 100 << false;
    // Ten bytes are fewer than the 16 of a header. The file does exist, so the verdict is invalid,
    // not missing.
    QTest::newRow("shorter than a header")
        << QStringList{"short"} << "short" << invalid << "" << false << 100 << false;
    QTest::newRow("good image with version") << QStringList{"good-240630"} << "good-240630"
                                             << verified << "240630" << true << 1500 << true;
    QTest::newRow("good image without version, none before")
        << QStringList{"no-version"} << "no-version" << verified << "" << true << 3000 << true;
    // The range moves on to 3000 but the version box still shows 240630, which came from the
    // earlier file: an image without a version does not touch that box.
    QTest::newRow("without version keeps the earlier number")
        << QStringList{"good-240630", "no-version"} << "no-version" << verified << "240630" << true
        << 3000 << true;
    QTest::newRow("a newer version replaces the number")
        << QStringList{"good-240630", "good-151231"} << "good-151231" << verified << "151231"
        << true << 2048 << true;
    // Nothing follows the header here, and Upgrade is enabled all the same.
    QTest::newRow("16-byte image gives the range 0 to 0")
        << QStringList{"header-only"} << "header-only" << verified << "250102" << true << 0 << true;
    // An invalid file clears the version, while a missing one, in the next row, keeps it. Both
    // close the image, disable Upgrade and leave the range at 1500.
    QTest::newRow("good then invalid empties the version")
        << QStringList{"good-240630", "bad-signature"} << "bad-signature" << invalid << "" << false
        << 1500 << false;
    QTest::newRow("good then missing keeps version and range")
        << QStringList{"good-240630", "missing"} << "missing" << notFound << "240630" << false
        << 1500 << false;
    // Cancelling leaves the path in the box, and that file is opened and judged anew, hence the
    // verified status and the open image.
    QTest::newRow("cancel while a good image is open judges it again")
        << QStringList{"good-240630", "cancel"} << "good-240630" << verified << "240630" << true
        << 1500 << true;
    QTest::newRow("cancel after a missing file tries it again")
        << QStringList{"missing", "cancel"} << "missing" << notFound << "" << false << 100 << false;
    QTest::newRow("good after invalid") << QStringList{"bad-year", "good-240630"} << "good-240630"
                                        << verified << "240630" << true << 1500 << true;
}

void CDialogBrowseTest::browseOutcomes() {
    QFETCH(QStringList, choices);
    QFETCH(QString, shownFile);
    QFETCH(QString, status);
    QFETCH(QString, version);
    QFETCH(bool, upgradeEnabled);
    QFETCH(int, rangeHigh);
    QFETCH(bool, imageOpen);

    // Text from an earlier command must never survive a Browse.
    m_pShown->platform.SetControlText(kIdEditStatus, u"Upgrade successful!\r\n");
    // Only the state after the last choice is compared; earlier choices just prepare it.
    for (const QString& choice : choices)
        m_pShown->Browse(PathOf(choice));

    QCOMPARE(m_pShown->platform.FileDialogCount(), choices.size());
    QCOMPARE(m_pShown->Text(kIdEditFileName), shownFile.isEmpty() ? QString() : PathOf(shownFile));
    QCOMPARE(Visible(m_pShown->Text(kIdEditStatus)), Visible(status));
    QCOMPARE(m_pShown->Text(kIdEditVersion), version);
    QCOMPARE(m_pShown->Enabled(kIdOk), upgradeEnabled);
    QCOMPARE(m_pShown->dialog.Image().IsOpen(), imageOpen);

    // Both start at a value that no row expects, so a call that failed to fill them in would not
    // pass.
    std::int32_t nLow = -1;
    std::int32_t nHigh = -1;
    m_pShown->platform.GetProgressRange(kIdProgress, nLow, nHigh);
    QCOMPARE(nLow, 0);
    QCOMPARE(nHigh, rangeHigh);
    // The bar on the screen: empty, since Browse never moves the position.
    const QProgressBar* bar = m_pShown->ProgressBar();
    QCOMPARE(bar->value(), bar->minimum());
    // A Qt progress bar with minimum and maximum both 0 turns into a busy indicator, so for an
    // empty image only the range held by the platform is compared.
    if (rangeHigh > 0)
        QCOMPARE(bar->maximum(), rangeHigh);
}

void CDialogBrowseTest::browseLeavesPortListBrowseAndCaptionAlone() {
    // One window goes through a verified, an invalid, a missing and a cancelled choice in turn.
    // COM3 has index 2, as the list counts from 0.
    m_pShown->SelectPort(3);
    for (const char* choice : {"good-240630", "bad-signature", "missing", "cancel"}) {
        m_pShown->Browse(PathOf(choice));
        QCOMPARE(m_pShown->platform.GetCurSel(kIdComboPort), 2);
        QVERIFY(m_pShown->Enabled(kIdComboPort));
        QVERIFY(m_pShown->Enabled(kIdButtonBrowse));
        QCOMPARE(m_pShown->Text(kIdOk), QStringLiteral("Upgrade"));
        QCOMPARE(m_pShown->Text(kIdButtonBrowse), QStringLiteral("Browse"));
    }
}

void CDialogBrowseTest::statusShowsOneLinePerVerdict() {
    // "\r\n" is one line break in the box, not two.
    m_pShown->Browse(PathOf("good-240630"));
    const QPlainTextEdit* status = m_pShown->StatusBox();
    QCOMPARE(status->toPlainText(), QStringLiteral("File verified!\n"));
    // The first block is the verdict and the second is the empty one after the line break.
    // Counting "\r" and "\n" separately would give three.
    QCOMPARE(status->document()->blockCount(), 2);
}

void CDialogBrowseTest::clickDuringBrowseIsIgnored() {
    m_pShown->Browse(PathOf("good-240630"));
    QVERIFY(m_pShown->dialog.Image().IsOpen());

    // A second click on Browse waits in the queue and reaches the window at the pump of the
    // running Browse. Were it run there, it would take the second scripted answer.
    m_pShown->platform.QueueFile(PathOf("good-151231"));
    m_pShown->platform.QueueFile(PathOf("bad-signature"));
    // Shows that the second click really arrived while the command ran; without this count the
    // test could pass with the click coming too late to matter.
    int nClicksDuringCommand = 0;
    // pressed comes before clicked, so before the dialog has seen the click.
    QObject::connect(m_pShown->Button(kIdButtonBrowse), &QPushButton::pressed, [&] {
        if (m_pShown->dialog.IsCommandRunning())
            ++nClicksDuringCommand;
    });
    // Queued before the direct click, so that it is already waiting when that command lets events
    // through.
    QMetaObject::invokeMethod(m_pShown->Button(kIdButtonBrowse), "click", Qt::QueuedConnection);
    m_pShown->Click(kIdButtonBrowse);
    // Handles whatever is still queued, so that a click merely put off until after the command
    // would show up in the checks below.
    QTest::qWait(0);

    QCOMPARE(nClicksDuringCommand, 1);
    // One from the Browse at the top and one from the direct click; running the queued click would
    // make it three.
    QCOMPARE(m_pShown->platform.FileDialogCount(), 2);
    QCOMPARE(m_pShown->Text(kIdEditFileName), PathOf("good-151231"));
    QCOMPARE(m_pShown->Text(kIdEditVersion), QStringLiteral("151231"));
    QVERIFY(m_pShown->dialog.Image().IsOpen());
    QVERIFY(!m_pShown->dialog.IsCommandRunning());
}

void CDialogBrowseTest::platformFileDialogGivesTheChosenPath_data() {
    QTest::addColumn<QString>("fileName"); // empty: the operator cancels
    QTest::addColumn<QString>("status");
    QTest::newRow("plain name") << "good-240630.bin"
                                << "File verified!\r\n";
    QTest::newRow("name beyond ASCII")
        << QString::fromUtf8("Prüfung äöü 240630.bin") << "File verified!\r\n";
    QTest::newRow("cancelled") << ""
                               << "File NOT found!\r\n";
}

void CDialogBrowseTest::platformFileDialogGivesTheChosenPath() {
    QFETCH(QString, fileName);
    QFETCH(QString, status);
    // Leaves the window made below as the only one, built on the real platform instead of the
    // scripted one.
    m_pShown.reset();
    // Qt's own file dialog keeps its history in the user's settings; here that goes to our
    // folder, not the account's.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("settings"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath("settings"));
    const QString path = fileName.isEmpty() ? QString() : m_dir.filePath(fileName);
    if (!path.isEmpty())
        QVERIFY(WriteFile(path, Files().at("good-240630")));

    CQtDialogPlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    // The platform must exist before the dialog that refers to it, and the dialog before its
    // events can be handed to Create. DoModal is not called, so the test keeps control and clicks
    // Browse itself.
    platform.Create(UpgradeUtilityDialogTemplate(), dialog.Events());

    // The operator's part, played on the real dialog once it is up.
    QWidget* owner = nullptr;
    QStringList filters;
    int nTicks = 0;
    QTimer answer;
    answer.setInterval(20);
    // Each tick takes one step: wait until the dialog is up, enter the path, and accept on a later
    // tick once the dialog reports exactly that path as selected. The count caps this at 250 ticks
    // of 20 ms, about five seconds; then the dialog is rejected and the checks fail instead of the
    // test hanging.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* fileDialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (fileDialog == nullptr)
            return;
        owner = fileDialog->parentWidget();
        filters = fileDialog->nameFilters();
        if (path.isEmpty() || ++nTicks > 250) {
            answer.stop();
            fileDialog->reject();
        } else if (fileDialog->selectedFiles() != QStringList{path}) {
            // The operator enters the full path in the file name box, which has the focus.
            if (auto* nameBox = qobject_cast<QLineEdit*>(fileDialog->focusWidget())) {
                nameBox->clear();
                nameBox->insert(path);
            }
        } else {
            answer.stop();
            static_cast<QDialog*>(fileDialog)->accept(); // protected in QFileDialog
        }
    });
    answer.start();
    // Does not return until the file dialog has closed, which is why the timer has to be running
    // beforehand.
    QTest::mouseClick(platform.Control(kIdButtonBrowse), Qt::LeftButton);

    // Also proves that the timer met a file dialog at all, since owner would otherwise still be
    // null.
    QCOMPARE(owner, platform.Window());
    QVERIFY2(filters.size() <= 1, qPrintable(filters.join('|')));
    QCOMPARE(ToQString(platform.GetControlText(kIdEditFileName)), path);
    QCOMPARE(ToQString(platform.GetControlText(kIdEditStatus)), status);
    QCOMPARE(dialog.Image().IsOpen(), !path.isEmpty());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the moc output
// has to be included here, after it.
QTEST_MAIN(CDialogBrowseTest)
#include "DialogBrowseTest.moc"
