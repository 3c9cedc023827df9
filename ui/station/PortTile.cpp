/*
 * Draws one port as a tile of labels and a progress bar. The constructor builds the child widgets,
 * which the tile owns, and ends by showing an empty report, so a tile has valid contents before
 * the station tells it anything. After that Show is the one way in: it stores the report and
 * writes the view's words, colours and percentage to the widgets. The text getters read back from
 * the labels, so they return what is on display.
 */
#include "ui/station/PortTile.h"

#include "ui/station-model/StationLook.h"
#include "ui/station-model/TileGrid.h"
#include "ui/station-model/TileView.h"
#include "ui/station/QtLook.h"
#include "ui/station/QtText.h"

#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

namespace look = station_look;

CPortTile::CPortTile(const QString& portName, const QString& devicePath, QWidget* parent)
    : QFrame(parent), m_portName(portName) {
    setFrameShape(QFrame::StyledPanel);
    // A QFrame takes no focus by default; Tab must reach the tile for a screen reader to read its
    // accessible name.
    setFocusPolicy(Qt::TabFocus);
    setMinimumSize(kTileMinWidth, kTileMinHeight);
    setToolTip(devicePath);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);

    m_pName = new QLabel(portName, this);
    m_pName->setFont(FontOf(m_pName->font(), look::kTileNameType));
    // Plain text keeps Qt from guessing that a name or message is rich text and interpreting
    // markup in it.
    m_pName->setTextFormat(Qt::PlainText);

    m_pState = new QLabel(this);
    m_pState->setObjectName(QStringLiteral("state"));
    m_pState->setFont(FontOf(m_pState->font(), look::kTileStateType));
    // Without this the label would not paint its Window colour, and the coloured band set in Show
    // would not appear.
    m_pState->setAutoFillBackground(true);
    m_pState->setMargin(6);
    m_pState->setTextFormat(Qt::PlainText);
    m_pState->setWordWrap(true);

    m_pBar = new QProgressBar(this);
    m_pBar->setRange(0, 100);
    m_pBar->setTextVisible(true);
    m_pBar->setMinimumHeight(look::kTileBarHeight);

    const QFont detailFont = FontOf(font(), look::kTileDetailType);
    m_pDetail = new QLabel(this);
    m_pDetail->setFont(detailFont);
    m_pDetail->setWordWrap(true);
    m_pDetail->setTextFormat(Qt::PlainText);
    m_pHint = new QLabel(this);
    m_pHint->setFont(detailFont);
    m_pHint->setTextFormat(Qt::PlainText);
    m_pHint->setWordWrap(true);

    m_pCounters = new QLabel(this);
    m_pCounters->setFont(FontOf(font(), look::kTileCountersType));
    m_pCounters->setTextFormat(Qt::PlainText);
    // A narrow tile puts its verified units and retries on a second line rather than cut them.
    m_pCounters->setWordWrap(true);

    layout->addWidget(m_pName);
    layout->addWidget(m_pState);
    layout->addWidget(m_pBar);
    layout->addWidget(m_pDetail);
    layout->addWidget(m_pHint);
    layout->addStretch(1);
    layout->addWidget(m_pCounters);

    // Must stay last: Show writes to every widget made above.
    Show(PortReport{}, DescribePort(PortReport{}, std::chrono::steady_clock::now()));
}

// Takes the report and its view as a pair and does not check that they match; the caller derives
// view from the same port, as the constructor does with DescribePort.
void CPortTile::Show(const PortReport& port, const TileView& view) {
    m_report = port;

    m_pState->setText(QStringOf(view.words));
    // palette() gives a read-only reference, so a copy is changed and set back. Band and text
    // colour change together, which keeps the words readable on their band.
    QPalette palette = m_pState->palette();
    palette.setColor(QPalette::Window, QColorOf(view.band));
    palette.setColor(QPalette::WindowText, QColorOf(view.text));
    m_pState->setPalette(palette);

    // The bar keeps its room when hidden, so the tile does not jump as units come and go.
    QSizePolicy barPolicy = m_pBar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    m_pBar->setSizePolicy(barPolicy);
    m_pBar->setVisible(view.bShowBar);
    // The value is written only while the bar shows, so a hidden bar keeps its last percentage
    // until it is shown again.
    if (view.bShowBar && m_pBar->value() != view.BarPercent())
        m_pBar->setValue(view.BarPercent());

    m_pDetail->setText(QStringOf(view.DetailText()));
    m_pHint->setText(QStringOf(view.hint));
    m_pCounters->setText(QStringOf(view.CountersText()));
    // Renewed at each Show, since the name carries the port's state as well as its label.
    setAccessibleName(QStringOf(view.AccessibleName(m_portName.toStdString())));
}

QString CPortTile::StateWords() const {
    return m_pState->text();
}
QString CPortTile::DetailText() const {
    return m_pDetail->text();
}
QString CPortTile::CountersText() const {
    return m_pCounters->text();
}
QString CPortTile::HintText() const {
    return m_pHint->text();
}
