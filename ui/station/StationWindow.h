#pragma once

#include "ui/station-model/EventList.h"
#include "ui/station-model/StationModel.h"
#include "ui/station-model/StationRunEngine.h"
#include "ui/station/LineDbRow.h"

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <vector>

class CEventTable;
class CPortList;
class CPortTile;
class CProfileChooser;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// The station window: a set-up row (image, ports, device profile, line speed, report folder, the
// line's database and pool, Start and Stop), the pool's line, one tile per chosen port, the
// station's totals and a short list of the last units. It always runs the automatic mode: each port
// upgrades the device that asks, shows the result until that device leaves, and waits for the next.
//
// Everything it shows comes from CStationModel, which it shares with the Win32 window. The
// engine's workers never touch a widget: they write into the model's inbox, and a timer on the
// GUI thread ticks the model ten times a second, so a tile is redrawn at most ten times a second
// and the window never waits for a port. The set-up is kept between runs (QtSetupStore.h).
class CStationWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRefreshInterval = CStationModel::kRefreshInterval;
    static constexpr int kMaxEvents = static_cast<int>(CEventList::kMaxEvents);

    explicit CStationWindow(StationRunEngineFactory makeEngine, QWidget* parent = nullptr);
    ~CStationWindow() override;

    // What Browse does once the operator has picked a file: judge it and show the verdict.
    void SetImagePath(const QString& path);
    // Ticks the ports of these labels ("COM3", "/dev/ttyUSB0") in the port list and no other.
    void ChoosePorts(const QStringList& labels);
    QStringList ChosenPorts() const;

    bool IsRunning() const { return m_model.Running(); }
    QString ReportPath() const;
    const std::vector<CPortTile*>& Tiles() const { return m_tiles; }

public slots:
    void Browse();
    void Start();
    void Stop();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* MakeSetupRow();
    void AddImageRow(QWidget* box, QGridLayout* grid, int row);
    void AddPortList(QWidget* box, QGridLayout* grid, int row);
    void AddOptionsRow(QWidget* box, QGridLayout* grid, int row);
    QLabel* MakeProfileChoice(QWidget* box);
    QLabel* MakeSpeedChoice(QWidget* box);
    QLabel* MakeReportFolderChoice(QWidget* box);
    void AddActionsRow(QWidget* box, QGridLayout* grid, int row);
    QWidget* MakeTotalsRow();
    void RefreshPortList();
    // The set-up row's controls into the model.
    void TakeSetup();
    // One tile per port of the run, in the focus order after Stop.
    void MakeTiles();
    void Refresh();
    void ShowTile(std::size_t index);
    void ShowEvents();
    void ShowTotals();
    void ShowBanner();
    void UpdateControls();
    void LoadSetup();
    void SaveSetup() const;
    void ShowProblem(const QString& text);

    CStationModel m_model;

    QLineEdit* m_pImagePath = nullptr;
    QPushButton* m_pBrowse = nullptr;
    QLabel* m_pImageInfo = nullptr;
    CPortList* m_pPorts = nullptr;
    CProfileChooser* m_pProfile = nullptr;
    QComboBox* m_pSpeed = nullptr;
    QLineEdit* m_pReportFolder = nullptr;
    QPushButton* m_pChooseFolder = nullptr;
    LineDbRow m_lineDb;
    QPushButton* m_pStart = nullptr;
    QPushButton* m_pStop = nullptr;
    QLabel* m_pProblem = nullptr;
    QLabel* m_pBanner = nullptr;
    QLabel* m_pPoolLine = nullptr;

    QWidget* m_pTileArea = nullptr;
    QGridLayout* m_pTileGrid = nullptr;
    std::vector<CPortTile*> m_tiles;

    QLabel* m_pTotalPassed = nullptr;
    QLabel* m_pTotalFailed = nullptr;
    QLabel* m_pTotalVerified = nullptr; // shown for a run whose profile proves the image
    QLabel* m_pUnitsPerHour = nullptr;
    QLabel* m_pRunTime = nullptr;
    CEventTable* m_pEvents = nullptr;

    QTimer m_refreshTimer;
    QTimer m_portScanTimer;
    bool m_bLoading = false;
};
