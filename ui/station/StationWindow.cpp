#include "ui/station/StationWindow.h"

#include "ui/station/PortTile.h"

#include "profile/ProfileFolder.h"
#include "serial/SerialPort.h"
#include "ui/station-model/EventList.h"
#include "ui/station-model/PresentPorts.h"
#include "ui/station-model/ProfileChoices.h"
#include "ui/station-model/ReportFolder.h"
#include "ui/station-model/SetupKeys.h"
#include "ui/station-model/StationTotals.h"
#include "ui/station-model/TileGrid.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <chrono>
#include <filesystem>

namespace {

QString FromLatin1(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The settings' keys and defaults, as the model names them for both windows.
const QString kImageKey = FromLatin1(setup_keys::kImage);
const QString kPortsKey = FromLatin1(setup_keys::kPorts);
const QString kProfileKey = FromLatin1(setup_keys::kProfile);
const QString kSpeedKey = FromLatin1(setup_keys::kSpeed);
const QString kReportFolderKey = FromLatin1(setup_keys::kReportFolder);
const QString kChosenByDefault = FromLatin1(kDefaultProfile);

constexpr int kLabelRole = Qt::UserRole;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::filesystem::path PathOf(const QString& text) {
    return std::filesystem::path(text.toStdU16String());
}

// The user's profiles folder; empty when the environment names no home for it.
QString ProfileFolderPath() {
    return QString::fromStdU16String(UserProfileFolder().u16string());
}

QLabel* MakeTotal(const QString& name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(16);
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

CStationWindow::CStationWindow(StationRunEngineFactory makeEngine, QWidget* parent)
    : QWidget(parent), m_model(std::move(makeEngine)) {
    setWindowTitle(FromUtf8(CStationModel::kWindowTitle));
    resize(1440, 900);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MakeSetupRow());
    // A record that could not be written stops the line: said in red until the next run.
    m_pRecordBanner = new QLabel(this);
    m_pRecordBanner->setObjectName(QStringLiteral("recordBanner"));
    m_pRecordBanner->setTextFormat(Qt::PlainText);
    m_pRecordBanner->setWordWrap(true);
    m_pRecordBanner->setStyleSheet(QStringLiteral(
        "QLabel { background: #b00020; color: white; font-weight: bold; padding: 8px; }"));
    m_pRecordBanner->hide();
    layout->addWidget(m_pRecordBanner);

    m_pTileArea = new QWidget(this);
    m_pTileGrid = new QGridLayout(m_pTileArea);
    auto* tileScroll = new QScrollArea(this);
    tileScroll->setWidget(m_pTileArea);
    tileScroll->setWidgetResizable(true);
    tileScroll->setFrameShape(QFrame::NoFrame);
    tileScroll->setFocusPolicy(Qt::NoFocus);

    m_pEvents = new QTreeWidget(this);
    m_pEvents->setObjectName(QStringLiteral("events"));
    m_pEvents->setAccessibleName(QStringLiteral("Last units"));
    m_pEvents->setHeaderLabels({QStringLiteral("Time"), QStringLiteral("Port"),
                                QStringLiteral("Unit"), QStringLiteral("Result")});
    m_pEvents->setRootIsDecorated(false);
    m_pEvents->setUniformRowHeights(true);
    m_pEvents->header()->setStretchLastSection(true);
    for (int column = 0; column < 3; ++column)
        m_pEvents->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    m_pEvents->setMinimumWidth(300);
    m_pEvents->setMaximumWidth(400);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(tileScroll);
    splitter->addWidget(m_pEvents);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);
    layout->addWidget(MakeTotalsRow());

    auto* startAction = new QAction(this);
    startAction->setShortcut(QKeySequence(Qt::Key_F5));
    connect(startAction, &QAction::triggered, this, &CStationWindow::Start);
    addAction(startAction);
    auto* stopAction = new QAction(this);
    stopAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F5));
    connect(stopAction, &QAction::triggered, this, &CStationWindow::Stop);
    addAction(stopAction);

    m_refreshTimer.setInterval(kRefreshInterval);
    connect(&m_refreshTimer, &QTimer::timeout, this, &CStationWindow::Refresh);
    m_portScanTimer.setInterval(CStationModel::kPortScanInterval);
    connect(&m_portScanTimer, &QTimer::timeout, this, &CStationWindow::RefreshPortList);
    m_portScanTimer.start();

    LoadSetup();
    ShowTotals();
    UpdateControls();
}

CStationWindow::~CStationWindow() = default;

QString CStationWindow::DefaultReportFolder() {
    return FromUtf8(::DefaultReportFolder());
}

QWidget* CStationWindow::MakeSetupRow() {
    auto* box = new QGroupBox(QStringLiteral("Set-up"), this);
    auto* grid = new QGridLayout(box);
    // In this order, which is also the order of the keyboard focus.
    AddImageRow(box, grid, 0);
    AddPortList(box, grid, 2);
    AddOptionsRow(box, grid, 3);
    AddActionsRow(box, grid, 4);
    grid->setColumnStretch(1, 1);

    RefreshPortList();
    return box;
}

void CStationWindow::AddImageRow(QWidget* box, QGridLayout* grid, int row) {
    auto* imageLabel = new QLabel(QStringLiteral("&Image"), box);
    m_pImagePath = new QLineEdit(box);
    m_pImagePath->setObjectName(QStringLiteral("imagePath"));
    m_pImagePath->setReadOnly(true);
    m_pImagePath->setAccessibleName(QStringLiteral("Image file"));
    imageLabel->setBuddy(m_pImagePath);
    m_pBrowse = new QPushButton(QStringLiteral("&Browse..."), box);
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
    auto* portsLabel = new QLabel(QStringLiteral("&Ports"), box);
    m_pPorts = new QListWidget(box);
    m_pPorts->setObjectName(QStringLiteral("ports"));
    m_pPorts->setAccessibleName(QStringLiteral("Ports to serve"));
    m_pPorts->setFlow(QListView::LeftToRight);
    m_pPorts->setWrapping(true);
    m_pPorts->setResizeMode(QListView::Adjust);
    m_pPorts->setSpacing(2);
    // Two rows of entries: the sixteen COM ports and a few present devices.
    m_pPorts->setMaximumHeight(2 * (m_pPorts->fontMetrics().height() + 10) + 6);
    portsLabel->setBuddy(m_pPorts);
    connect(m_pPorts, &QListWidget::itemChanged, this, [this] {
        if (!m_bLoading) {
            SaveSetup();
            UpdateControls();
        }
    });
    grid->addWidget(portsLabel, row, 0);
    grid->addWidget(m_pPorts, row, 1, 1, 5);
}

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
    auto* profileLabel = new QLabel(QStringLiteral("Pro&file"), box);
    m_pProfile = new QComboBox(box);
    m_pProfile->setObjectName(QStringLiteral("profile"));
    for (const ProfileChoice& choice : ListProfileChoices(UserProfileFolder())) {
        m_pProfile->addItem(FromUtf8(choice.text), FromUtf8(choice.key));
        if (IsProfileFileKey(choice.key))
            m_pProfile->setItemData(m_pProfile->count() - 1, FromUtf8(choice.key), Qt::ToolTipRole);
    }
    // No key: choosing it asks for a file.
    m_pProfile->addItem(FromUtf8(kOpenProfileText));
    QString tip = QStringLiteral("Strict: the receiver answers exactly as expected.\n"
                                 "Tolerant: extra 'C' and padding are passed over.\n"
                                 "U-Boot: stops the autoboot, loads with loady, checks crc32.");
    if (const QString folder = ProfileFolderPath(); !folder.isEmpty())
        tip += QStringLiteral("\nYour own profiles: NAME.toml in ") + folder;
    m_pProfile->setToolTip(tip);
    profileLabel->setBuddy(m_pProfile);
    connect(m_pProfile, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index != OpenProfileIndex()) {
            m_nProfileIndex = index;
            SaveSetup();
        } else if (!m_bLoading) {
            // Once the list has closed: the file dialog is a window of its own.
            QTimer::singleShot(0, this, &CStationWindow::OpenProfile);
        }
    });
    return profileLabel;
}

int CStationWindow::OpenProfileIndex() const {
    return m_pProfile->count() - 1;
}

void CStationWindow::OpenProfile() {
    if (m_pProfile->currentIndex() != OpenProfileIndex())
        return;
    // Start where the chosen profile file lies, else in the user's profiles folder, else home.
    QString folder = ProfileFolderPath();
    const QString chosen = m_pProfile->itemData(m_nProfileIndex).toString();
    if (IsProfileFileKey(chosen.toStdString()))
        folder = QFileInfo(chosen).absolutePath();
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    const QString path =
        QFileDialog::getOpenFileName(this, QStringLiteral("Device profile"), folder,
                                     QStringLiteral("Device profiles (*.toml);;All files (*)"));
    if (path.isEmpty()) {
        const QSignalBlocker quiet(m_pProfile);
        m_pProfile->setCurrentIndex(m_nProfileIndex);
        return;
    }
    ChooseProfileFile(path);
}

int CStationWindow::ProfileIndexFor(const QString& key) {
    const int index = m_pProfile->findData(key);
    if (index >= 0 || !IsProfileFileKey(key.toStdString()))
        return index;
    // A file chosen before, or since gone: offered again, so that Start can say what is wrong.
    const ProfileChoice choice = FileProfileChoice(PathOf(key));
    const QSignalBlocker quiet(m_pProfile);
    const int at = OpenProfileIndex();
    m_pProfile->insertItem(at, FromUtf8(choice.text), FromUtf8(choice.key));
    m_pProfile->setItemData(at, FromUtf8(choice.key), Qt::ToolTipRole);
    return at;
}

void CStationWindow::ChooseProfileFile(const QString& path) {
    const int index = ProfileIndexFor(FromUtf8(FileProfileChoice(PathOf(path)).key));
    {
        const QSignalBlocker quiet(m_pProfile);
        m_pProfile->setCurrentIndex(index);
    }
    m_nProfileIndex = index;
    SaveSetup();
}

QLabel* CStationWindow::MakeSpeedChoice(QWidget* box) {
    auto* speedLabel = new QLabel(QStringLiteral("&Line speed"), box);
    m_pSpeed = new QComboBox(box);
    m_pSpeed->setObjectName(QStringLiteral("speed"));
    m_pSpeed->setEditable(true);
    m_pSpeed->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string_view speed : kLineSpeeds)
        m_pSpeed->addItem(FromLatin1(speed));
    m_pSpeed->setValidator(
        new QIntValidator(1, static_cast<int>(CSerialPort::kMaxBaudRate), m_pSpeed));
    m_pSpeed->setCurrentText(QString::number(kDefaultLineSpeed));
    speedLabel->setBuddy(m_pSpeed);
    connect(m_pSpeed, &QComboBox::currentTextChanged, this, [this] {
        SaveSetup();
        UpdateControls();
    });
    return speedLabel;
}

QLabel* CStationWindow::MakeReportFolderChoice(QWidget* box) {
    auto* reportLabel = new QLabel(QStringLiteral("&Report folder"), box);
    m_pReportFolder = new QLineEdit(box);
    m_pReportFolder->setObjectName(QStringLiteral("reportFolder"));
    m_pReportFolder->setToolTip(QStringLiteral(
        "One JSON-lines file a day, named by the UTC date of its records: YYYY-MM-DD.jsonl"));
    reportLabel->setBuddy(m_pReportFolder);
    connect(m_pReportFolder, &QLineEdit::textEdited, this, [this] { SaveSetup(); });
    m_pChooseFolder = new QPushButton(QStringLiteral("C&hoose..."), box);
    m_pChooseFolder->setObjectName(QStringLiteral("chooseFolder"));
    connect(m_pChooseFolder, &QPushButton::clicked, this, [this] {
        const QString folder = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Report folder"), m_pReportFolder->text());
        if (!folder.isEmpty()) {
            m_pReportFolder->setText(folder);
            SaveSetup();
        }
    });
    return reportLabel;
}

void CStationWindow::AddActionsRow(QWidget* box, QGridLayout* grid, int row) {
    m_pStart = new QPushButton(QStringLiteral("&Start"), box);
    m_pStart->setObjectName(QStringLiteral("start"));
    m_pStart->setToolTip(QStringLiteral("Start serving the chosen ports (F5)"));
    m_pStop = new QPushButton(QStringLiteral("S&top"), box);
    m_pStop->setObjectName(QStringLiteral("stop"));
    m_pStop->setToolTip(QStringLiteral("Stop: units in flight end as interrupted (Shift+F5)"));
    QFont buttonFont = m_pStart->font();
    buttonFont.setPointSize(13);
    buttonFont.setBold(true);
    for (QPushButton* button : {m_pStart, m_pStop}) {
        button->setFont(buttonFont);
        button->setMinimumSize(120, 40);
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
    ShowPortChoices(ListPortChoices(ListPresentSerialPorts(), m_model.Setup().ports));
}

void CStationWindow::ShowPortChoices(const std::vector<PortChoice>& choices) {
    const bool bWasLoading = m_bLoading;
    m_bLoading = true;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        const PortChoice& choice = choices[i];
        const QString label = FromUtf8(choice.label);
        const int row = static_cast<int>(i);
        // The entry is moved up from further down when it is there, else made.
        int found = row;
        while (found < m_pPorts->count() && m_pPorts->item(found)->data(kLabelRole) != label)
            ++found;
        QListWidgetItem* item = nullptr;
        if (found < m_pPorts->count()) {
            item = found == row ? m_pPorts->item(row) : m_pPorts->takeItem(found);
        } else {
            item = new QListWidgetItem;
            item->setData(kLabelRole, label);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        }
        if (item->listWidget() == nullptr)
            m_pPorts->insertItem(row, item);
        if (item->text() != FromUtf8(choice.text))
            item->setText(FromUtf8(choice.text));
        item->setToolTip(FromUtf8(choice.tooltip));
        const Qt::CheckState state = choice.bChosen ? Qt::Checked : Qt::Unchecked;
        if (item->checkState() != state)
            item->setCheckState(state);
    }
    while (m_pPorts->count() > static_cast<int>(choices.size()))
        delete m_pPorts->takeItem(m_pPorts->count() - 1);
    m_bLoading = bWasLoading;
}

void CStationWindow::Browse() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Firmware image"),
                                                      FromUtf8(m_model.Setup().imagePath));
    if (!path.isEmpty())
        SetImagePath(path);
}

void CStationWindow::SetImagePath(const QString& path) {
    m_model.SetImagePath(path.toStdString());
    m_pImagePath->setText(path);
    m_pImageInfo->setText(FromUtf8(m_model.ImageLine()));
    if (!m_bLoading)
        SaveSetup();
    UpdateControls();
}

void CStationWindow::ChoosePorts(const QStringList& labels) {
    std::vector<std::string> chosen;
    for (const QString& label : labels)
        chosen.push_back(label.toStdString());
    ShowPortChoices(ListPortChoices(ListPresentSerialPorts(), chosen));
    SaveSetup();
    UpdateControls();
}

QStringList CStationWindow::ChosenPorts() const {
    QStringList labels;
    for (int i = 0; i < m_pPorts->count(); ++i)
        if (m_pPorts->item(i)->checkState() == Qt::Checked)
            labels.append(m_pPorts->item(i)->data(kLabelRole).toString());
    return labels;
}

void CStationWindow::ShowProblem(const QString& text) {
    m_pProblem->setText(text);
}

void CStationWindow::TakeSetup() {
    std::vector<std::string> ports;
    for (const QString& label : ChosenPorts())
        ports.push_back(label.toStdString());
    m_model.SetPorts(std::move(ports));
    m_model.SetProfile(m_pProfile->itemData(m_nProfileIndex).toString().toStdString());
    m_model.SetSpeed(m_pSpeed->currentText().trimmed().toStdString());
    m_model.SetReportFolder(m_pReportFolder->text().trimmed().toStdString());
}

void CStationWindow::Start() {
    if (m_model.Running())
        return;
    TakeSetup();
    // The problem line has room for one: the first in the set-up row's order.
    const bool bStarted = m_model.Start(std::chrono::steady_clock::now());
    ShowProblem(FromUtf8(m_model.Message()));
    if (!bStarted)
        return;
    MakeTiles();
    ShowEvents();
    ShowTotals();
    ShowRecordBanner();
    SaveSetup();
    UpdateControls();
    m_refreshTimer.start();
}

void CStationWindow::MakeTiles() {
    for (CPortTile* tile : m_tiles)
        delete tile;
    m_tiles.clear();
    const std::vector<StationTile>& tiles = m_model.Tiles();
    const int count = static_cast<int>(tiles.size());
    const int columns = TileGridColumns(count);
    QWidget* previous = m_pStop;
    for (int i = 0; i < count; ++i) {
        const StationTile& model = tiles[static_cast<std::size_t>(i)];
        auto* tile = new CPortTile(FromUtf8(model.title), FromUtf8(model.devicePath), m_pTileArea);
        tile->setObjectName(QStringLiteral("tile%1").arg(i));
        m_pTileGrid->addWidget(tile, i / columns, i % columns);
        m_tiles.push_back(tile);
        ShowTile(m_tiles.size() - 1);
        QWidget::setTabOrder(previous, tile);
        previous = tile;
    }
    QWidget::setTabOrder(previous, m_pEvents);
}

void CStationWindow::Stop() {
    if (!m_model.CanStop())
        return;
    m_model.Stop();
    ShowProblem(FromUtf8(m_model.Message()));
    UpdateControls();
}

QString CStationWindow::ReportPath() const {
    return FromUtf8(m_model.ReportPath());
}

void CStationWindow::Refresh() {
    const StationTick tick = m_model.Tick(std::chrono::steady_clock::now());
    for (const std::size_t index : tick.changedTiles)
        ShowTile(index);
    if (tick.bEventsChanged)
        ShowEvents();
    ShowRecordBanner();
    ShowTotals();
    if (tick.bRunEnded) {
        m_refreshTimer.stop();
        ShowProblem(FromUtf8(m_model.Message()));
        UpdateControls();
    }
}

void CStationWindow::ShowTile(std::size_t index) {
    if (index < m_tiles.size() && index < m_model.Tiles().size())
        m_tiles[index]->Show(m_model.Tiles()[index].report, m_model.Tiles()[index].view);
}

void CStationWindow::ShowTotals() {
    const StationTotals& totals = m_model.Totals();
    m_pTotalPassed->setText(FromUtf8(totals.PassedText()));
    m_pTotalFailed->setText(FromUtf8(totals.FailedText()));
    m_pTotalVerified->setText(FromUtf8(totals.VerifiedText()));
    m_pTotalVerified->setVisible(m_model.ShowsVerified());
    m_pUnitsPerHour->setText(FromUtf8(totals.UnitsPerHourText()));
    m_pRunTime->setText(FromUtf8(totals.RunningText()));
}

void CStationWindow::ShowEvents() {
    // Newest first, as many as the model keeps.
    m_pEvents->clear();
    QList<QTreeWidgetItem*> items;
    for (const EventRow& row : m_model.Events().Rows())
        items.append(
            new QTreeWidgetItem(QStringList{FromUtf8(row.time), FromUtf8(row.port),
                                            QString::number(row.unit), FromUtf8(row.result)}));
    m_pEvents->addTopLevelItems(items);
}

void CStationWindow::ShowRecordBanner() {
    // A record that could not be written stops the line: said until the next run.
    m_pRecordBanner->setText(FromUtf8(m_model.RecordBanner()));
    m_pRecordBanner->setVisible(!m_model.RecordBanner().empty());
}

void CStationWindow::UpdateControls() {
    const bool bRunning = m_model.Running();
    for (QWidget* control : std::initializer_list<QWidget*>{
             m_pBrowse, m_pPorts, m_pProfile, m_pSpeed, m_pReportFolder, m_pChooseFolder})
        control->setEnabled(!bRunning);
    if (!bRunning)
        TakeSetup();
    m_pStart->setEnabled(m_model.CanStart());
    m_pStop->setEnabled(m_model.CanStop());
}

void CStationWindow::closeEvent(QCloseEvent* event) {
    if (m_model.Running()) {
        Refresh();
        if (m_model.Running() && m_model.UnitsInFlight()) {
            const auto answer = QMessageBox::question(
                this, FromUtf8(CStationModel::kCloseTitle), FromUtf8(CStationModel::kCloseQuestion),
                QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
            if (answer != QMessageBox::Yes) {
                event->ignore();
                return;
            }
        }
        if (m_model.Running()) {
            m_model.StopAndWait(std::chrono::steady_clock::now());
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
    QSettings settings;
    m_bLoading = true;
    const QString image = settings.value(kImageKey).toString();
    if (!image.isEmpty())
        SetImagePath(image);
    ChoosePorts(settings.value(kPortsKey).toStringList());
    const int profile = ProfileIndexFor(settings.value(kProfileKey, kChosenByDefault).toString());
    m_nProfileIndex = profile < 0 ? m_pProfile->findData(kChosenByDefault) : profile;
    m_pProfile->setCurrentIndex(m_nProfileIndex);
    m_pSpeed->setCurrentText(
        QString::number(settings.value(kSpeedKey, kDefaultLineSpeed).toUInt()));
    m_pReportFolder->setText(settings.value(kReportFolderKey, DefaultReportFolder()).toString());
    m_bLoading = false;
}

void CStationWindow::SaveSetup() const {
    if (m_bLoading)
        return;
    QSettings settings;
    settings.setValue(kImageKey, FromUtf8(m_model.Setup().imagePath));
    settings.setValue(kPortsKey, ChosenPorts());
    settings.setValue(kProfileKey, m_pProfile->itemData(m_nProfileIndex).toString());
    settings.setValue(kSpeedKey, m_pSpeed->currentText().toUInt());
    settings.setValue(kReportFolderKey, m_pReportFolder->text());
}
