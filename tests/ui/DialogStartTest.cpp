// The dialog as it first appears: its template (caption, size, every control's place, text and
// state), the port list, focus and tab order, the icon, and how the keyboard and the close box
// end it or not while no command runs.

#include "common/ProductInfo.h"
#include "tests/ui/UiTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

// Checks the dialog as it first stands on the screen and how Tab, Enter, Esc and the close box act
// on it while idle, plus the small calculations behind it: dialog units to pixels, icon centring
// and version text. Placement tests compare the live widgets with the dialog template, using
// pixels worked out separately from the window's font. The port folder is pointed at a temporary
// directory before the first window is made. Each test and data row then gets its own shown
// window, except the modal test, which drops it and runs a dialog of its own.
class CDialogStartTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dialogUnitsRoundToNearestPixel_data();
    void dialogUnitsRoundToNearestPixel();
    void minimisedIconIsCentredTruncatingTowardZero_data();
    void minimisedIconIsCentredTruncatingTowardZero();
    void versionTextIsTheDecimalNumber();

    void windowFollowsTheTemplate();
    void controlsSitAtTheirTemplatePlaces_data();
    void controlsSitAtTheirTemplatePlaces();
    void resizingMovesNoControl();
    void controlsStartEmptyAndUpgradeDisabled();
    void portListOffersSixteenPortsNoneSelected();
    void focusStartsOnThePortList();
    void tabVisitsTheTabStopsInTemplateOrder();
    void windowCarriesTheIconInFourSizes();
    void windowIsCentredInTheWorkArea();

    void closeRequestEndsTheIdleDialog_data();
    void closeRequestEndsTheIdleDialog();
    void enterNeverEndsTheDialog();
    void modalRunReturnsCancelOnClose();

private:
    // Serves both as the port folder, in which no port is ever created, and as the place for the
    // image file of the Enter test.
    QTemporaryDir m_dir;
    std::unique_ptr<CShownDialog> m_pShown;
};

void CDialogStartTest::initTestCase() {
    // A failure in initTestCase makes Qt Test skip the test functions, so none of them runs
    // without the port folder in place.
    QVERIFY(m_dir.isValid());
    // Only ports of our own folder can ever be opened.
    qputenv("UPGRADE_PORT_DIR", m_dir.path().toLocal8Bit());
}

// Runs before each data row as well, so no row sees a window that another has changed.
void CDialogStartTest::init() {
    m_pShown = std::make_unique<CShownDialog>();
}

void CDialogStartTest::cleanup() {
    m_pShown.reset();
}

// A horizontal unit is a quarter of the character width and a vertical one an eighth of the
// character height: 400 units at 6 by 13 give 400 * 6 / 4 = 600 and 400 * 13 / 8 = 650.
void CDialogStartTest::dialogUnitsRoundToNearestPixel_data() {
    QTest::addColumn<int>("charWidth");
    QTest::addColumn<int>("charHeight");
    QTest::addColumn<int>("units");
    QTest::addColumn<int>("pixelsX");
    QTest::addColumn<int>("pixelsY");
    // The Windows 96-DPI shell font: 6 by 13 pixels.
    QTest::newRow("dialog width") << 6 << 13 << 400 << 600 << 650;
    // 180 * 13 / 8 = 292.5, which must become 293; cutting off the fraction would lose a pixel of
    // height.
    QTest::newRow("dialog height, half rounds up") << 6 << 13 << 180 << 270 << 293;
    QTest::newRow("edit height") << 6 << 13 << 14 << 21 << 23;
    QTest::newRow("label height") << 6 << 13 << 8 << 12 << 13;
    // Across, 3 * 7 / 4 = 5.25 goes down to 5; down, 3 * 13 / 8 = 4.875 goes up to 5.
    QTest::newRow("below half rounds down") << 7 << 13 << 3 << 5 << 5;
    QTest::newRow("zero") << 7 << 15 << 0 << 0 << 0;
    // -4 * 13 / 8 = -6.5 must give -7. Adding a half and rounding down would give -6, so negative
    // values need their own handling.
    QTest::newRow("negative half rounds away from zero") << 6 << 13 << -4 << -6 << -7;
}

void CDialogStartTest::dialogUnitsRoundToNearestPixel() {
    QFETCH(int, charWidth);
    QFETCH(int, charHeight);
    QFETCH(int, units);
    const DialogBaseUnits base{charWidth, charHeight};
    QTEST(base.ToPixelsX(units), "pixelsX");
    QTEST(base.ToPixelsY(units), "pixelsY");
}

// The rows agree with (client - icon + 1) / 2 in C++ integer division: 36 and 32 give 5 / 2 = 2,
// and 37 and 32 give 6 / 2 = 3.
void CDialogStartTest::minimisedIconIsCentredTruncatingTowardZero_data() {
    QTest::addColumn<int>("client");
    QTest::addColumn<int>("icon");
    QTest::addColumn<int>("origin");
    QTest::newRow("wider client") << 36 << 32 << 2;
    QTest::newRow("odd difference rounds up") << 37 << 32 << 3;
    QTest::newRow("equal") << 32 << 32 << 0;
    // -2 + 1 = -1, and -1 / 2 is 0 in C++. A right shift in place of the division would typically
    // give -1.
    QTest::newRow("narrower by two truncates toward zero") << 30 << 32 << 0;
    // -4 + 1 = -3, and -3 / 2 is -1; rounding down would give -2.
    QTest::newRow("narrower by four") << 28 << 32 << -1;
}

void CDialogStartTest::minimisedIconIsCentredTruncatingTowardZero() {
    QFETCH(int, client);
    QFETCH(int, icon);
    QTEST(IconOrigin(client, icon), "origin");
}

void CDialogStartTest::versionTextIsTheDecimalNumber() {
    // The number is written out digit by digit with no check that it is a date: 150100, ending in
    // 00, comes through unchanged.
    QCOMPARE(ToQString(VersionText(240630)), QStringLiteral("240630"));
    QCOMPARE(ToQString(VersionText(150100)), QStringLiteral("150100"));
    QCOMPARE(ToQString(VersionText(991231)), QStringLiteral("991231"));
}

namespace {

// The pixels of a rectangle in dialog units, computed here from the dialog font's metrics: a
// horizontal unit is a quarter of the average width of the alphabet's letters, a vertical one an
// eighth of the character height.
QRect ExpectedPixels(const QWidget* window, int x, int y, int cx, int cy) {
    // Uses the window's own font and screen, so the expected pixels follow whatever font the
    // machine running the test provides.
    const QFontMetrics metrics(window->font(), window);
    const double letters = metrics.horizontalAdvance(
        QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // The average is rounded to a whole pixel before it is quartered. If the 52 letters take 338
    // pixels, the average of 6.5 becomes 7 and a unit is 1.75 pixels; without that step it would
    // be 1.625 and wide controls would be off by many pixels.
    const double unitX = qRound(letters / 52) / 4.0;
    const double unitY = metrics.height() / 8.0;
    // Position and size are rounded separately, so the right edge may differ from rounding x + cx
    // at once. With 1.75 pixels a unit, x = 7 and cx = 7 give 12 + 12 = 24, while 14 units alone
    // would give 25.
    return QRect(qRound(x * unitX), qRound(y * unitY), qRound(cx * unitX), qRound(cy * unitY));
}

} // namespace

void CDialogStartTest::windowFollowsTheTemplate() {
    const QWidget* window = m_pShown->Window();
    const DialogTemplate& dialog = UpgradeUtilityDialogTemplate();
    // The caption names the product with its major and minor version.
    QCOMPARE(window->windowTitle(), QStringLiteral("%1 %2.%3")
                                        .arg(ToQString(ProductInfo::kName))
                                        .arg(ProductInfo::kVersionMajor)
                                        .arg(ProductInfo::kVersionMinor));
    // The caption is compared with the product constants and with the template, so a change to
    // only one of them is noticed.
    QCOMPARE(window->windowTitle(), ToQString(dialog.caption));
    QCOMPARE(window->font().pointSize(), dialog.nPointSize);
    // size() leaves out the window frame, so the template's cx and cy are the size of the client
    // area.
    QCOMPARE(window->size(), ExpectedPixels(window, 0, 0, dialog.cx, dialog.cy).size());

    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    // Resizable: no fixed size.
    QVERIFY(window->minimumSize() != window->maximumSize());
}

// Makes one row per entry of the template's table, so a control added there is tested without a
// change here. A row carries only the index, which the test looks up in the same table.
void CDialogStartTest::controlsSitAtTheirTemplatePlaces_data() {
    QTest::addColumn<int>("index");
    const DialogTemplate& dialog = UpgradeUtilityDialogTemplate();
    for (std::size_t i = 0; i < dialog.controls.size(); ++i) {
        const ControlTemplate& control = dialog.controls[i];
        const QString text = ToQString(control.text);
        // Labels share the one id kIdStatic, so only their text can tell their rows apart. Other
        // controls are named by id, and the trim below removes the space left when they have no
        // text.
        const QString name = control.nId == kIdStatic
                                 ? QStringLiteral("label %1").arg(text)
                                 : QStringLiteral("control %1 %2").arg(control.nId).arg(text);
        QTest::newRow(qPrintable(name.trimmed())) << static_cast<int>(i);
    }
}

// Every control of the dialog's table, made as the toolkit's widget of its kind, at the pixels
// that its dialog units give in this window's font.
void CDialogStartTest::controlsSitAtTheirTemplatePlaces() {
    QFETCH(int, index);
    const ControlTemplate& control =
        UpgradeUtilityDialogTemplate().controls[static_cast<std::size_t>(index)];
    const QString text = ToQString(control.text);
    const QWidget* window = m_pShown->Window();
    const QRect expected =
        ExpectedPixels(window, control.rect.x, control.rect.y, control.rect.cx, control.rect.cy);

    QWidget* widget = nullptr;
    // The shared id cannot lead to a particular label, so it is searched for by caption. Labels
    // therefore need distinct texts: with two alike, the last one found would be checked for both.
    if (control.kind == ControlKind::Label) {
        for (QLabel* label : window->findChildren<QLabel*>()) {
            if (label->text() == text)
                widget = label;
        }
    } else {
        widget = m_pShown->platform.Control(control.nId);
    }
    QVERIFY2(widget != nullptr, qPrintable(text));
    QVERIFY(widget->isVisible());
    // Every caption fits its control in the dialog font.
    if (!text.isEmpty()) {
        // Measured in the widget's own font and against its contents rectangle, so a frame that
        // the widget sets aside does not count as room for text.
        const int textWidth = QFontMetrics(widget->font(), widget).horizontalAdvance(text);
        QVERIFY2(textWidth <= widget->contentsRect().width(),
                 qPrintable(QStringLiteral("%1 px of text in %2 px")
                                .arg(textWidth)
                                .arg(widget->contentsRect().width())));
    }

    // Compared for equality further down, so an edit without this style must accept typing, just
    // as one with it must not.
    const bool bReadOnly = control.HasStyle(WindowStyle::kEditReadOnly);
    switch (control.kind) {
    case ControlKind::Button:
        QVERIFY(qobject_cast<QPushButton*>(widget) != nullptr);
        break;
    case ControlKind::Label:
        QVERIFY(qobject_cast<QLabel*>(widget) != nullptr);
        break;
    case ControlKind::ComboBox:
        QVERIFY(qobject_cast<QComboBox*>(widget) != nullptr);
        break;
    case ControlKind::ProgressBar:
        QVERIFY(qobject_cast<QProgressBar*>(widget) != nullptr);
        break;
    case ControlKind::Edit:
        // One template kind maps to two widgets: the multi-line style decides between a plain text
        // box and a line edit.
        if (control.HasStyle(WindowStyle::kEditMultiLine)) {
            const auto* box = qobject_cast<QPlainTextEdit*>(widget);
            QVERIFY(box != nullptr);
            QCOMPARE(box->isReadOnly(), bReadOnly);
        } else {
            const auto* box = qobject_cast<QLineEdit*>(widget);
            QVERIFY(box != nullptr);
            QCOMPARE(box->isReadOnly(), bReadOnly);
        }
        break;
    }

    if (control.kind == ControlKind::ComboBox) {
        // The template's height includes the opened list; the closed box is the toolkit's.
        QCOMPARE(widget->pos(), expected.topLeft());
        QCOMPARE(widget->width(), expected.width());
        QVERIFY(widget->height() < expected.height());
    } else {
        // geometry() is relative to the parent widget, as the template's coordinates are to the
        // dialog, so the two can be compared directly.
        QCOMPARE(widget->geometry(), expected);
    }
}

void CDialogStartTest::resizingMovesNoControl() {
    QWidget* window = m_pShown->Window();
    QList<QRect> before;
    // Only the controls themselves; widgets that Qt nests inside them, such as the viewport of the
    // text box, may move for reasons of their own.
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* child : children)
        before << child->geometry();
    window->resize(window->width() + 120, window->height() + 80);
    // Lets the resize be processed before the second reading, since a layout that moved the
    // controls might act only then.
    QTest::qWait(0);
    QList<QRect> after;
    for (const QWidget* child : children)
        after << child->geometry();
    QCOMPARE(after, before);
}

void CDialogStartTest::controlsStartEmptyAndUpgradeDisabled() {
    QCOMPARE(m_pShown->Text(kIdOk), QStringLiteral("Upgrade"));
    QCOMPARE(m_pShown->Text(kIdButtonBrowse), QStringLiteral("Browse"));
    QCOMPARE(m_pShown->Text(kIdEditFileName), QString());
    QCOMPARE(m_pShown->Text(kIdEditStatus), QString());
    QCOMPARE(m_pShown->Text(kIdEditVersion), QString());
    QVERIFY(!m_pShown->Enabled(kIdOk));
    // Upgrade is the default button even while disabled, so Enter reaches it as soon as an image
    // enables it.
    QVERIFY(m_pShown->Button(kIdOk)->isDefault());
    QVERIFY(m_pShown->Enabled(kIdButtonBrowse));
    QVERIFY(m_pShown->Enabled(kIdComboPort));

    std::int32_t nLow = -1;
    std::int32_t nHigh = -1;
    m_pShown->platform.GetProgressRange(kIdProgress, nLow, nHigh);
    QCOMPARE(nLow, 0);
    QCOMPARE(nHigh, 100);
    // The position is asked of the platform and then of the widget, so the two cannot disagree
    // unnoticed.
    QCOMPARE(m_pShown->platform.GetProgressPos(kIdProgress), 0);
    QCOMPARE(m_pShown->ProgressBar()->value(), 0);
    QVERIFY(!m_pShown->ProgressBar()->isTextVisible());

    const QPlainTextEdit* status = m_pShown->StatusBox();
    QCOMPARE(status->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QCOMPARE(status->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(!m_pShown->dialog.Image().IsOpen());
}

void CDialogStartTest::portListOffersSixteenPortsNoneSelected() {
    const QComboBox* list = m_pShown->PortList();
    QCOMPARE(list->count(), 16);
    for (int i = 0; i < 16; ++i)
        QCOMPARE(list->itemText(i), QStringLiteral("COM%1").arg(i + 1));
    QCOMPARE(list->currentIndex(), -1);
    QCOMPARE(list->currentText(), QString());
    QCOMPARE(m_pShown->platform.GetCurSel(kIdComboPort), -1);
    QVERIFY(!list->isEditable());

    // Takes the port number, not the index: 16 is the last port and sits at index 15.
    m_pShown->SelectPort(16);
    QCOMPARE(m_pShown->platform.GetCurSel(kIdComboPort), 15);
}

void CDialogStartTest::focusStartsOnThePortList() {
    // Qt reports no focus widget for the application until one of its windows is active, so the
    // check has to wait for that.
    QVERIFY(QTest::qWaitForWindowActive(m_pShown->Window()));
    QCOMPARE(QApplication::focusWidget(), m_pShown->PortList());
}

void CDialogStartTest::tabVisitsTheTabStopsInTemplateOrder() {
    QWidget* window = m_pShown->Window();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // The Upgrade button joins the round once it is enabled, as after a good Browse.
    m_pShown->platform.EnableControl(kIdOk, true);
    // The round starts from the port list, which has the focus at first, so the first Tab goes to
    // the File Name box and the fifth comes back to the port list. The status box is not a stop.
    const QList<QWidget*> expected{
        m_pShown->platform.Control(kIdEditFileName), m_pShown->platform.Control(kIdButtonBrowse),
        m_pShown->platform.Control(kIdEditVersion), m_pShown->platform.Control(kIdOk),
        m_pShown->platform.Control(kIdComboPort)};
    QList<QWidget*> visited;
    for (int i = 0; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus at that moment, so each step starts where
        // the last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget();
    }
    QCOMPARE(visited, expected);
}

void CDialogStartTest::windowCarriesTheIconInFourSizes() {
    const QIcon icon = m_pShown->Window()->windowIcon();
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int extent : {16, 32, 48, 256}) {
        // Checked apart from the pixmap, because QIcon can scale a larger picture down: a pixmap
        // of the right size does not prove that the icon carries that size.
        QVERIFY2(sizes.contains(QSize(extent, extent)), qPrintable(QString::number(extent)));
        const QImage image = icon.pixmap(QSize(extent, extent)).toImage();
        QCOMPARE(image.size(), QSize(extent, extent));
        // Drawn artwork: the corner is transparent, the middle is not.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(extent / 2, extent / 2)), 255);
    }
}

void CDialogStartTest::windowIsCentredInTheWorkArea() {
    const QWidget* window = m_pShown->Window();
    const QRect workArea = window->screen()->availableGeometry();
    // Takes the whole window with its frame and the screen area left free by panels and task bars,
    // as both are what the operator sees.
    const QPoint offset = window->frameGeometry().center() - workArea.center();
    // The frame that a window manager adds may shift the centre by its own size.
    QVERIFY2(qAbs(offset.x()) <= 16 && qAbs(offset.y()) <= 32,
             qPrintable(QStringLiteral("%1, %2").arg(offset.x()).arg(offset.y())));
}

void CDialogStartTest::closeRequestEndsTheIdleDialog_data() {
    QTest::addColumn<QString>("request");
    QTest::newRow("close box") << "close";
    QTest::newRow("Esc") << "esc";
}

void CDialogStartTest::closeRequestEndsTheIdleDialog() {
    QFETCH(QString, request);
    QWidget* window = m_pShown->Window();
    if (request == "close")
        window->close();
    else
        QTest::keyClick(window, Qt::Key_Escape);
    // No modal loop is running here, so the end and its code are read from the platform instead of
    // a return value.
    QVERIFY(m_pShown->platform.HasEnded());
    QCOMPARE(m_pShown->platform.EndCode(), kIdCancel);
    QVERIFY(!window->isVisible());
}

void CDialogStartTest::enterNeverEndsTheDialog() {
    QWidget* window = m_pShown->Window();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Upgrade disabled, focus on the port list: Enter does nothing.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!m_pShown->platform.HasEnded());
    QCOMPARE(m_pShown->Text(kIdEditStatus), QString());

    // With an image ready, Enter clicks Upgrade, which runs instead of ending the dialog; no
    // port is selected, so it cannot open one.
    const QString path = m_dir.filePath("enter.bin");
    QVERIFY(WriteFile(path, ImageBytes(100)));
    m_pShown->Browse(path);
    QVERIFY(m_pShown->Enabled(kIdOk));
    // Browsing may have left the focus elsewhere. On the port list Enter falls to the default
    // button, while a focused push button would take the key for itself.
    m_pShown->PortList()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QVERIFY(!m_pShown->platform.HasEnded());
    QVERIFY(window->isVisible());
    // The message proves that the key reached Upgrade; that the window stayed open would also be
    // true of a key that did nothing.
    QCOMPARE(m_pShown->Text(kIdEditStatus), QStringLiteral("Cannot open COM Port!\r\n"));

    // With the focus on Browse, Enter clicks Browse.
    m_pShown->platform.QueueCancel();
    // A focused push button takes Enter ahead of the default one, so Browse runs although Upgrade
    // is enabled by now.
    m_pShown->Button(kIdButtonBrowse)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // One from the Browse above and one from this key press; had Enter gone to Upgrade, the count
    // would still be 1.
    QCOMPARE(m_pShown->platform.FileDialogCount(), 2);
    QVERIFY(!m_pShown->platform.HasEnded());
}

void CDialogStartTest::modalRunReturnsCancelOnClose() {
    m_pShown.reset();
    CQtDialogPlatform platform;
    CUpgradeUtilityDlg dialog(platform);
    bool bShownWhenClosed = false;
    // Set up before DoModal, which returns only when the dialog has ended; the timer fires from
    // the event loop inside it and closes the window there.
    QTimer::singleShot(0, [&] {
        bShownWhenClosed = platform.Window() != nullptr && platform.Window()->isVisible();
        platform.Window()->close();
    });
    QCOMPARE(dialog.DoModal(), kIdCancel);
    QVERIFY(bShownWhenClosed);
    // The window still exists after the modal run, merely hidden, because the platform that holds
    // it lives until the end of the test.
    QVERIFY(!platform.Window()->isVisible());
}

QTEST_MAIN(CDialogStartTest)
#include "DialogStartTest.moc"
