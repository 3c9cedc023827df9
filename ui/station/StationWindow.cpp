/*
 * Lays out the production-line window and carries values between its controls and m_model. An edit
 * goes through SaveSetup into the stored set-up, while TakeSetup copies the controls into the
 * model, from UpdateControls when no run goes and again from Start. During a run m_refreshTimer
 * calls Refresh, which ticks the model and redraws the views from it until a tick reports the end.
 * The set-up controls must exist before LoadSetup fills them, because their handlers read one
 * another, and m_bLoading holds back saving meanwhile. A close request during a run goes through
 * closeEvent, which can refuse it or stop the run first.
 */
#include "ui/station/StationWindow.h"

#include "ui/station/EventTable.h"
#include "ui/station/PortList.h"
#include "ui/station/PortTile.h"
#include "ui/station/ProfileChooser.h"
#include "ui/station/QtLook.h"
#include "ui/station/QtSetupStore.h"
#include "ui/station/QtText.h"

#include "serial/SerialPort.h"
#include "ui/station-model/PresentPorts.h"
#include "ui/station-model/StationLook.h"
#include "ui/station-model/StationWindowText.h"
#include "ui/station-model/TileGrid.h"
#include "ui/station-model/TotalsRow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace {

namespace text = station_text;
namespace look = station_look;

// The label starts empty and gets its words from ShowTotals. The font is derived from the label's
// own, so it must be made after the label.
QLabel* MakeTotal(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFont(FontOf(label->font(), look::kTotalsType));
    return label;
}

// The banner of what stopped the line: white on red, bold, with room around its words.
QString BannerStyle() {
    // QColor::name gives the colour as #rrggbb, a form that style sheets accept.
    return QStringLiteral("QLabel { background: %1; color: %2; font-weight: bold; padding: 8px; }")
        .arg(QColorOf(look::kBannerBack).name(), QColorOf(look::kBannerText).name());
}

} // namespace

// Builds the window from top to bottom, then fills it. The order matters at the end: LoadSetup
// sets off handlers that read the set-up controls and the Start and Stop buttons, and ShowTotals
// writes into the labels that MakeTotalsRow creates.
CStationWindow::CStationWindow(StationRunEngineFactory makeEngine, QWidget* parent)
    : QWidget(parent), m_model(std::move(makeEngine)) {
    setWindowTitle(QStringOf(text::kWindowTitle));
    resize(look::kWindowWidth, look::kWindowHeight);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSetupRow());
    // A record that could not be written stops the line: said in red until the next run.
    m_pBanner = new QLabel(this);
    m_pBanner->setObjectName(QStringLiteral("banner"));
    // Plain text, because a QLabel left to itself guesses the format and could take a message
    // containing angle brackets for markup.
    m_pBanner->setTextFormat(Qt::PlainText);
    m_pBanner->setWordWrap(true);
    m_pBanner->setStyleSheet(BannerStyle());
    m_pBanner->hide();
    layout->addWidget(m_pBanner);
    m_pPoolLine = MakePoolLine(this);
    layout->addWidget(m_pPoolLine);

    m_pTileArea = new QWidget(this);
    m_pTileGrid = new QGridLayout(m_pTileArea);
    auto* tileScroll = new QScrollArea(this);
    tileScroll->setWidget(m_pTileArea);
    // Lets the tile area grow with the scroll area; otherwise it would keep its own size and leave
    // the extra room empty.
    tileScroll->setWidgetResizable(true);
    tileScroll->setFrameShape(QFrame::NoFrame);
    // Keeps the scroll area out of the Tab order, so that focus goes from Stop to the tiles and on
    // to the events, as MakeTiles chains them.
    tileScroll->setFocusPolicy(Qt::NoFocus);

    m_pEvents = new CEventTable(this);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tileScroll);
    splitter->addWidget(m_pEvents);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    // The one row with a stretch factor, so the splitter takes the height the other rows leave
    // over.
    layout->addWidget(splitter, 1);
    layout->addWidget(MakeTotalsRow());

    // These actions sit in no menu; adding them to the window is what makes their shortcuts work.
    // They stay enabled when the buttons are greyed out, so Start and Stop check the model's state
    // themselves.
    auto* startAction = new QAction(this);
    startAction->setShortcut(QKeySequence(Qt::Key_F5));
    connect(startAction, &QAction::triggered, this, &CStationWindow::Start);
    addAction(startAction);
    auto* stopAction = new QAction(this);
    stopAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    connect(stopAction, &QAction::triggered, this, &CStationWindow::Stop);
    addAction(stopAction);

    // Only the interval is set here. Start sets this timer going and the end of a run stops it,
    // whereas the port scan runs from now on and RefreshPortList skips its turns during a run.
    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CStationWindow::Refresh);
    m_portScanTimer.setInterval(CStationModel::kPortScanInterval);
    connect(&m_portScanTimer, &QTimer::timeout, this, &CStationWindow::RefreshPortList);
    m_portScanTimer.start();

    // Last of the building steps, since filling the controls calls UpdateControls, which touches
    // the whole set-up row.
    LoadSetup();
    ShowTotals();
    // Needed even after LoadSetup: setting the report folder, database and pool by code emits no
    // textEdited, so this call is what brings those loaded values into the model.
    UpdateControls();
}

// The controls and tiles are children of the window or of its parts, so Qt deletes them with it;
// m_tiles merely borrows its pointers.
CStationWindow::~CStationWindow() = default;

// The grid has six columns, 0 to 5. The image takes rows 0 and 1, the path and the line about it,
// which is why the port list starts at row 2.
QWidget* CStationWindow::MakeSetupRow() {
    auto* box = new QGroupBox(QStringOf(text::kSetup), this);
    auto* grid = new QGridLayout(box);
    // In this order, which is also the order of the keyboard focus.
    AddImageRow(box, grid, 0);
    AddPortList(box, grid, 2);
    AddOptionsRow(box, grid, 3);
    grid->addLayout(MakeLineDbRow(box, m_lineDb), 4, 0, 1, 6);
    // textEdited fires for typing and not for setText, so LoadSetup does not set this off. The
    // model gets these texts at the next TakeSetup, at the latest when Start is called.
    for (QLineEdit* edit : {m_lineDb.pDatabase, m_lineDb.pSerialPool})
        connect(edit, &QLineEdit::textEdited, this, [this] { SaveSetup(); });
    AddActionsRow(box, grid, 5);
    grid->setColumnStretch(1, 1);

    RefreshPortList();
    return box;
}

void CStationWindow::AddImageRow(QWidget* box, QGridLayout* grid, int row) {
    auto* imageLabel = new QLabel(QStringOf(text::kImage.label), box);
    m_pImagePath = new QLineEdit(box);
    m_pImagePath->setObjectName(QStringLiteral("imagePath"));
    // The path changes through SetImagePath alone, so the file shown is the one the model was
    // given.
    m_pImagePath->setReadOnly(true);
    m_pImagePath->setAccessibleName(QStringOf(text::kImage.name));
    imageLabel->setBuddy(m_pImagePath);
    m_pBrowse = new QPushButton(QStringOf(text::kBrowse.label), box);
    m_pBrowse->setObjectName(QStringLiteral("browse"));
    connect(m_pBrowse, &QPushButton::clicked, this, &CStationWindow::Browse);
    m_pImageInfo = new QLabel(box);
    m_pImageInfo->setObjectName(QStringLiteral("imageInfo"));
    m_pImageInfo->setTextFormat(Qt::PlainText);
    grid->addWidget(imageLabel, row, 0);
    grid->addWidget(m_pImagePath, row, 1, 1, 4);
    grid->addWidget(m_pBrowse, row, 5);
    grid->addWidget(m_pImageInfo, row + 1, 1, 1, 5);
}

void CStationWindow::AddPortList(QWidget* box, QGridLayout* grid, int row) {
    auto* portsLabel = new QLabel(QStringOf(text::kPorts.label), box);
    m_pPorts = new CPortList(box);
    portsLabel->setBuddy(m_pPorts);
    // While LoadSetup fills the row, a tick must not save a set-up that is still half loaded.
    // Afterwards each tick goes on to the model through UpdateControls, and the next port scan
    // takes its ticks from there.
    connect(m_pPorts, &QListWidget::itemChanged, this, [this] {
        if (!m_bLoading) {
            SaveSetup();
            UpdateControls();
        }
    });
    grid->addWidget(portsLabel, row, 0);
    grid->addWidget(m_pPorts, row, 1, 1, 5);
}

// The three choices are created first, from left to right, because the order of creation is also
// the order of the focus; the layout then only places them.
void CStationWindow::AddOptionsRow(QWidget* box, QGridLayout* grid, int row) {
    QLabel* profileLabel = MakeProfileChoice(box);
    QLabel* speedLabel = MakeSpeedChoice(box);
    QLabel* reportLabel = MakeReportFolderChoice(box);
    auto* options = new QHBoxLayout;
    options->addWidget(profileLabel);
    options->addWidget(m_pProfile);
    options->addSpacing(16);
    options->addWidget(speedLabel);
    options->addWidget(m_pSpeed);
    options->addSpacing(16);
    options->addWidget(reportLabel);
    options->addWidget(m_pReportFolder, 1);
    options->addWidget(m_pChooseFolder);
    grid->addLayout(options, row, 0, 1, 6);
}

QLabel* CStationWindow::MakeProfileChoice(QWidget* box) {
    auto* profileLabel = new QLabel(QStringOf(text::kProfile.label), box);
    m_pProfile = new CProfileChooser(box);
    profileLabel->setBuddy(m_pProfile);
    connect(m_pProfile, &CProfileChooser::Chosen, this, [this] { SaveSetup(); });
    return profileLabel;
}

QLabel* CStationWindow::MakeSpeedChoice(QWidget* box) {
    auto* speedLabel = new QLabel(QStringOf(text::kSpeed.label), box);
    m_pSpeed = new QComboBox(box);
    m_pSpeed->setObjectName(QStringLiteral("speed"));
    m_pSpeed->setEditable(true);
    // A speed typed by hand is used but not added to the list of offered speeds.
    m_pSpeed->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string_view speed : kLineSpeeds)
        m_pSpeed->addItem(QStringOf(speed));
    // Limits typing to whole numbers from 1 to the port's highest rate. An emptied field still
    // counts as unfinished input and can stay, so TakeSetup may hand the model an empty text.
    m_pSpeed->setValidator(
        new QIntValidator(1, static_cast<int>(CSerialPort::kMaxBaudRate), m_pSpeed));
    // Set before the signal is connected: the handler would call SaveSetup, which reads the report
    // folder's edit, and that does not exist yet.
    m_pSpeed->setCurrentText(QString::number(kDefaultLineSpeed));
    speedLabel->setBuddy(m_pSpeed);
    connect(m_pSpeed, &QComboBox::currentTextChanged, this, [this] {
        SaveSetup();
        UpdateControls();
    });
    return speedLabel;
}

QLabel* CStationWindow::MakeReportFolderChoice(QWidget* box) {
    auto* reportLabel = new QLabel(QStringOf(text::kReportFolder.label), box);
    m_pReportFolder = new QLineEdit(box);
    m_pReportFolder->setObjectName(QStringLiteral("reportFolder"));
    m_pReportFolder->setToolTip(QStringOf(text::kReportFolder.tip));
    reportLabel->setBuddy(m_pReportFolder);
    connect(m_pReportFolder, &QLineEdit::textEdited, this, [this] { SaveSetup(); });
    m_pChooseFolder = new QPushButton(QStringOf(text::kChooseFolder.label), box);
    m_pChooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    connect(m_pChooseFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringOf(text::kFolderChooserTitle), m_pReportFolder->text());
        // A cancelled chooser gives an empty string, and the old folder stays.
        if (!folder.isEmpty()) {
            // setText emits no textEdited, so the save has to be asked for here.
            m_pReportFolder->setText(folder);
            SaveSetup();
        }
    });
    return reportLabel;
}

void CStationWindow::AddActionsRow(QWidget* box, QGridLayout* grid, int row) {
    m_pStart = new QPushButton(QStringOf(text::kStart.label), box);
    m_pStart->setObjectName(QStringLiteral("start"));
    m_pStart->setToolTip(QStringOf(text::kStart.tip));
    m_pStop = new QPushButton(QStringOf(text::kStop.label), box);
    m_pStop->setObjectName(QStringLiteral("stop"));
    m_pStop->setToolTip(QStringOf(text::kStop.tip));
    for (QPushButton* button : {m_pStart, m_pStop}) {
        button->setFont(FontOf(button->font(), look::kActionButtonType));
        button->setMinimumSize(look::kActionButtonWidth, look::kActionButtonHeight);
    }
    connect(m_pStart, &QPushButton::clicked, this, &CStationWindow::Start);
    connect(m_pStop, &QPushButton::clicked, this, &CStationWindow::Stop);
    m_pProblem = new QLabel(box);
    m_pProblem->setObjectName(QStringLiteral("problem"));
    m_pProblem->setTextFormat(Qt::PlainText);
    m_pProblem->setWordWrap(true);
    auto* actions = new QHBoxLayout;
    actions->addWidget(m_pStart);
    actions->addWidget(m_pStop);
    actions->addSpacing(16);
    actions->addWidget(m_pProblem, 1);
    grid->addLayout(actions, row, 0, 1, 6);
}

QWidget* CStationWindow::MakeTotalsRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_pTotalPassed = MakeTotal(QStringLiteral("totalPassed"), row);
    m_pTotalFailed = MakeTotal(QStringLiteral("totalFailed"), row);
    m_pTotalVerified = MakeTotal(QStringLiteral("totalVerified"), row);
    m_pUnitsPerHour = MakeTotal(QStringLiteral("unitsPerHour"), row);
    m_pRunTime = MakeTotal(QStringLiteral("runTime"), row);
    // Each label is followed by its own gap, and the stretch after the loop keeps the whole group
    // at the left.
    for (QLabel* label :
         {m_pTotalPassed, m_pTotalFailed, m_pTotalVerified, m_pUnitsPerHour, m_pRunTime}) {
        layout->addWidget(label);
        layout->addSpacing(24);
    }
    m_pTotalVerified->hide();
    layout->addStretch(1);
    return row;
}

void CStationWindow::RefreshPortList() {
    // The list stands still while a run goes: its ports are the run's.
    if (m_model.Running())
        return;
    // The ticks come from the model and not from the list, so a rescan keeps the operator's choice
    // as long as each change of a tick has reached the model first.
    m_pPorts->Show(ListPortChoices(ListPresentSerialPorts(), m_model.Setup().ports));
}

void CStationWindow::Browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringOf(text::kImageChooserTitle),
                                                      QStringOf(m_model.Setup().imagePath),
                                                      QtFileFilter(text::kImageFilters));
    if (!path.isEmpty())
        SetImagePath(path);
}

// The model takes the path first, because ImageLine describes the file it now holds and SaveSetup
// reads the path back from the model.
void CStationWindow::SetImagePath(const QString& path) {
    m_model.SetImagePath(path.toStdString());
    m_pImagePath->setText(path);
    m_pImageInfo->setText(QStringOf(m_model.ImageLine()));
    if (!m_bLoading)
        SaveSetup();
    UpdateControls();
}

void CStationWindow::ChoosePorts(const QStringList& labels) {
    std::vector<std::string> chosen;
    for (const QString& label : labels)
        chosen.push_back(label.toStdString());
    // Shows the ports present now with these labels as the chosen ones. Saving and updating are
    // called directly, which also brings the choice into the model while LoadSetup is at work and
    // the itemChanged handler does nothing.
    m_pPorts->Show(ListPortChoices(ListPresentSerialPorts(), chosen));
    SaveSetup();
    UpdateControls();
}

QStringList CStationWindow::ChosenPorts() const {
    return m_pPorts->Chosen();
}

void CStationWindow::ShowProblem(const QString& text) {
    m_pProblem->setText(text);
}

// Copies the controls as they stand and judges nothing: the speed goes over as text, and whether
// the whole can run is for CanStart and Start to say. The image is left out because SetImagePath
// has already given it to the model.
void CStationWindow::TakeSetup() {
    std::vector<std::string> ports;
    for (const QString& label : ChosenPorts())
        ports.push_back(label.toStdString());
    m_model.SetPorts(std::move(ports));
    m_model.SetProfile(m_pProfile->ChosenKey().toStdString());
    m_model.SetSpeed(m_pSpeed->currentText().toStdString());
    // Spaces around the folder are dropped for the run, while SaveSetup stores the text as it was
    // typed.
    m_model.SetReportFolder(m_pReportFolder->text().trimmed().toStdString());
    m_model.SetDatabase(m_lineDb.pDatabase->text().toStdString());
    m_model.SetSerialPool(m_lineDb.pSerialPool->text().toStdString());
}

// Takes the set-up again before starting, because edits of the profile, report folder, database
// and pool are saved without passing through UpdateControls. A refused start shows the model's
// message and leaves the tiles and totals of the last run in place.
void CStationWindow::Start() {
    if (m_model.Running())
        return;
    TakeSetup();
    // The problem line has room for one: the first in the set-up row's order.
    const bool bStarted = m_model.Start(std::chrono::steady_clock::now());
    ShowProblem(QStringOf(m_model.Message()));
    if (!bStarted)
        return;
    // The tiles are made before the timer starts, so the first Refresh finds one widget for each
    // index it is given.
    MakeTiles();
    ShowEvents();
    ShowTotals();
    ShowBanner();
    ShowPoolLine(m_pPoolLine, m_model.PoolLine());
    SaveSetup();
    UpdateControls();
    m_refreshTimer.start();
}

void CStationWindow::MakeTiles() {
    // Deleting a widget also takes it out of m_pTileGrid, so the grid is free for the new run's
    // tiles.
    for (CPortTile* tile : m_tiles)
        delete tile;
    m_tiles.clear();
    const std::vector<StationTile>& tiles = m_model.Tiles();
    const int count = static_cast<int>(tiles.size());
    const int columns = TileGridColumns(count);
    QWidget* previous = m_pStop;
    for (int i = 0; i < count; ++i) {
        const StationTile& model = tiles[static_cast<std::size_t>(i)];
        auto* tile =
            new CPortTile(QStringOf(model.title), QStringOf(model.devicePath), m_pTileArea);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        // Fills the grid row by row: with three columns, tile 4 lands in row 1, column 1.
        m_pTileGrid->addWidget(tile, i / columns, i % columns);
        m_tiles.push_back(tile);
        // Comes after the push_back, since ShowTile ignores an index that m_tiles does not hold
        // yet.
        ShowTile(m_tiles.size() - 1);
        // Each call links one pair, so the chain must be built in order: Stop, tile 0, tile 1 and
        // so on, and then the event table. With no tiles, Stop leads straight to the events.
        QWidget::setTabOrder(previous, tile);
        previous = tile;
    }
    QWidget::setTabOrder(previous, m_pEvents);
}

// Asks the model to stop and returns without ending the refresh timer: Refresh goes on showing the
// ports until a tick reports that the run has ended.
void CStationWindow::Stop() {
    if (!m_model.CanStop())
        return;
    m_model.Stop();
    ShowProblem(QStringOf(m_model.Message()));
    UpdateControls();
}

QString CStationWindow::ReportPath() const {
    return QStringOf(m_model.ReportPath());
}

void CStationWindow::Refresh() {
    // The tick comes first because everything below reads the state it leaves in the model. Tiles
    // and events are redrawn only when it names them as changed, the banner, pool line and totals
    // each time.
    const StationTick tick = m_model.Tick(std::chrono::steady_clock::now());
    for (const std::size_t index : tick.changedTiles)
        ShowTile(index);
    if (tick.bEventsChanged)
        ShowEvents();
    ShowBanner();
    ShowPoolLine(m_pPoolLine, m_model.PoolLine());
    ShowTotals();
    if (tick.bRunEnded) {
        // The last state has been drawn above, so the timer can stop; UpdateControls then opens
        // the set-up row again.
        m_refreshTimer.stop();
        ShowProblem(QStringOf(m_model.Message()));
        UpdateControls();
    }
}

void CStationWindow::ShowTile(std::size_t index) {
    // Both lists are checked, as the widgets and the model's tiles are separate vectors and an
    // index must fit the two.
    if (index < m_tiles.size() && index < m_model.Tiles().size())
        m_tiles[index]->Show(m_model.Tiles()[index].report, m_model.Tiles()[index].view);
}

void CStationWindow::ShowTotals() {
    const TotalsRow& totals = m_model.Totals();
    m_pTotalPassed->setText(QStringOf(totals.PassedText()));
    m_pTotalFailed->setText(QStringOf(totals.FailedText()));
    m_pTotalVerified->setText(QStringOf(totals.VerifiedText()));
    // This total comes and goes with what the model says, so it is set along with its text at each
    // redraw.
    m_pTotalVerified->setVisible(m_model.ShowsVerified());
    m_pUnitsPerHour->setText(QStringOf(totals.UnitsPerHourText()));
    m_pRunTime->setText(QStringOf(totals.RunningText()));
}

void CStationWindow::ShowEvents() {
    m_pEvents->Show(m_model.Events());
}

void CStationWindow::ShowBanner() {
    // A record that could not be written stops the line: said until the next run.
    m_pBanner->setText(QStringOf(m_model.Banner()));
    m_pBanner->setVisible(!m_model.Banner().empty());
}

void CStationWindow::UpdateControls() {
    const bool bRunning = m_model.Running();
    // The list's type is spelled out because the pointers are of different classes and no common
    // type could be deduced.
    for (QWidget* control :
         std::initializer_list<QWidget*>{m_pBrowse, m_pPorts, m_pProfile, m_pSpeed, m_pReportFolder,
                                         m_pChooseFolder, m_lineDb.pDatabase, m_lineDb.pSerialPool})
        control->setEnabled(!bRunning);
    // CanStart must judge what the controls hold now, so they are taken first. During a run the
    // model keeps the set-up it was started with.
    if (!bRunning)
        TakeSetup();
    m_pStart->setEnabled(m_model.CanStart());
    m_pStop->setEnabled(m_model.CanStop());
}

void CStationWindow::closeEvent(QCloseEvent* event) {
    if (m_model.Running()) {
        // Catches up with the engine first, so that the operator is not asked about a run that
        // ended since the last tick.
        Refresh();
        if (m_model.Running() && m_model.UnitsInFlight()) {
            const auto answer =
                QMessageBox::question(this, QStringOf(CStationModel::kCloseTitle),
                                      QStringOf(CStationModel::kCloseQuestion),
                                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            // Anything but Yes, including closing the question, keeps the window open and the run
            // going.
            if (answer != QMessageBox::Yes) {
                event->ignore();
                return;
            }
        }
        // Checked once more because the question runs its own event loop: the refresh timer can
        // fire in it, and the run may have ended while the operator was deciding.
        if (m_model.Running()) {
            m_model.StopAndWait(std::chrono::steady_clock::now());
            // No tick follows to say which tiles changed, so all of them are redrawn.
            for (std::size_t index = 0; index < m_tiles.size(); ++index)
                ShowTile(index);
            ShowEvents();
            ShowTotals();
            m_refreshTimer.stop();
        }
    }
    SaveSetup();
    event->accept();
}

void CStationWindow::LoadSetup() {
    const StationSetup setup = LoadStationSetup();
    // From here to the end of the loading SaveSetup returns at once. Without that, the first
    // control filled would overwrite the stored set-up with the others still blank.
    m_bLoading = true;
    if (!setup.imagePath.empty())
        SetImagePath(QStringOf(setup.imagePath));
    QStringList ports;
    for (const std::string& label : setup.ports)
        ports.append(QStringOf(label));
    ChoosePorts(ports);
    // A stored key that the chooser does not accept falls back to the default profile.
    if (!m_pProfile->Choose(QStringOf(setup.profile)))
        m_pProfile->Choose(QStringOf(kDefaultProfile));
    m_pSpeed->setCurrentText(QStringOf(setup.speed));
    m_pReportFolder->setText(QStringOf(setup.reportFolder));
    m_lineDb.pDatabase->setText(QStringOf(setup.database));
    m_lineDb.pSerialPool->setText(QStringOf(setup.serialPool));
    m_bLoading = false;
}

void CStationWindow::SaveSetup() const {
    if (m_bLoading)
        return;
    // As the controls hold it, whether or not it can run.
    StationSetup setup;
    // The image path is taken from the model, where SetImagePath put it; the other values are read
    // from the controls.
    setup.imagePath = m_model.Setup().imagePath;
    for (const QString& label : ChosenPorts())
        setup.ports.push_back(label.toStdString());
    setup.profile = m_pProfile->ChosenKey().toStdString();
    setup.speed = m_pSpeed->currentText().toStdString();
    setup.reportFolder = m_pReportFolder->text().toStdString();
    setup.database = m_lineDb.pDatabase->text().toStdString();
    setup.serialPool = m_lineDb.pSerialPool->text().toStdString();
    SaveStationSetup(setup);
}
