#include "ui/station/PortTile.h"

#include "ui/station-model/TileGrid.h"
#include "ui/station-model/TileView.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QColor ToQColor(Rgb colour) {
    return QColor(colour.r, colour.g, colour.b);
}

} // namespace

CPortTile::CPortTile(const QString& portName, const QString& devicePath, QWidget* parent)
    : QFrame(parent), m_portName(portName) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::TabFocus);
    setMinimumSize(kTileMinWidth, kTileMinHeight);
    setToolTip(devicePath);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);

    m_pName = new QLabel(portName, this);
    QFont nameFont = m_pName->font();
    nameFont.setPointSize(18);
    nameFont.setBold(true);
    m_pName->setFont(nameFont);
    m_pName->setTextFormat(Qt::PlainText);

    m_pState = new QLabel(this);
    QFont stateFont = m_pState->font();
    stateFont.setPointSize(20);
    stateFont.setBold(true);
    m_pState->setFont(stateFont);
    m_pState->setAutoFillBackground(true);
    m_pState->setMargin(6);
    m_pState->setTextFormat(Qt::PlainText);
    m_pState->setWordWrap(true);

    m_pBar = new QProgressBar(this);
    m_pBar->setRange(0, 100);
    m_pBar->setTextVisible(true);
    m_pBar->setMinimumHeight(22);

    QFont detailFont = font();
    detailFont.setPointSize(12);
    m_pDetail = new QLabel(this);
    m_pDetail->setFont(detailFont);
    m_pDetail->setWordWrap(true);
    m_pDetail->setTextFormat(Qt::PlainText);
    m_pHint = new QLabel(this);
    m_pHint->setFont(detailFont);
    m_pHint->setTextFormat(Qt::PlainText);
    m_pHint->setWordWrap(true);

    m_pCounters = new QLabel(this);
    QFont counterFont = font();
    counterFont.setPointSize(14);
    m_pCounters->setFont(counterFont);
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

    Show(PortReport{}, DescribePort(PortReport{}, std::chrono::steady_clock::now()));
}

void CPortTile::Show(const PortReport& port, const TileView& view) {
    m_view = port;

    m_pState->setText(FromUtf8(view.words));
    QPalette palette = m_pState->palette();
    palette.setColor(QPalette::Window, ToQColor(view.band));
    palette.setColor(QPalette::WindowText, ToQColor(view.text));
    m_pState->setPalette(palette);

    // The bar keeps its room when hidden, so the tile does not jump as units come and go.
    QSizePolicy barPolicy = m_pBar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    m_pBar->setSizePolicy(barPolicy);
    m_pBar->setVisible(view.bShowBar);
    if (view.bShowBar && m_pBar->value() != view.BarPercent())
        m_pBar->setValue(view.BarPercent());

    m_pDetail->setText(FromUtf8(view.DetailText()));
    m_pHint->setText(FromUtf8(view.hint));
    m_pCounters->setText(FromUtf8(view.CountersText()));
    setAccessibleName(FromUtf8(view.AccessibleName(m_portName.toStdString())));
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
