#include "ui/station/PortTile.h"

#include "ui/station-model/StationFormat.h"

#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Band colours: each state also has its own words, so the colours only help the eye.
const QColor kNeutralBand(0xdd, 0xe3, 0xea);
const QColor kNeutralText(0x1f, 0x29, 0x33);
const QColor kBusyBand(0x1a, 0x5f, 0xb4);
const QColor kPassedBand(0x1e, 0x7e, 0x34);
const QColor kFailedBand(0xb3, 0x1b, 0x1b);
const QColor kInterruptedBand(0xf0, 0x9a, 0x1a);
const QColor kUnavailableBand(0x4a, 0x4f, 0x57);
const QColor kLightText(0xff, 0xff, 0xff);
const QColor kDarkText(0x1a, 0x1a, 0x1a);

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString BytesText(std::uint64_t bytes) {
    return FromUtf8(FormatBytes(bytes));
}

// A passed unit whose profile proved the image on the device says so beside its result.
const QString kVerifiedSuffix = QStringLiteral(" · verified");

void DescribeResult(UnitResult result, const std::string& status, std::optional<bool> verified,
                    TileLook& look) {
    switch (result) {
    case UnitResult::Passed:
        look.words = QStringLiteral("Passed");
        if (verified.value_or(false))
            look.words += kVerifiedSuffix;
        look.band = kPassedBand;
        look.text = kLightText;
        break;
    case UnitResult::Failed:
        look.words = QStringLiteral("Failed");
        look.detail = FromUtf8(status);
        look.band = kFailedBand;
        look.text = kLightText;
        break;
    case UnitResult::Interrupted:
        look.words = QStringLiteral("Interrupted");
        look.band = kInterruptedBand;
        look.text = kDarkText;
        break;
    }
}

// A port that waits again still tells how its last unit ended, for an operator who looked away.
QString LastUnitNote(const PortReport& port) {
    if (!port.previousResult)
        return {};
    QString note = QStringLiteral("Last unit: %1")
                       .arg(QString::fromLatin1(UnitResultName(*port.previousResult)));
    if (*port.previousResult == UnitResult::Passed && port.previousVerified.value_or(false))
        note += kVerifiedSuffix;
    if (*port.previousResult == UnitResult::Failed && !port.previousStatus.empty())
        note += QStringLiteral(" (") + FromUtf8(port.previousStatus) + QLatin1Char(')');
    return note;
}

// A unit running: how far, how fast, how long still, and its last status line.
void DescribeUpgrading(const PortReport& port, std::chrono::steady_clock::time_point now,
                       TileLook& look) {
    look.words = QStringLiteral("Upgrading");
    look.band = kBusyBand;
    look.text = kLightText;
    look.bShowBar = true;
    if (port.payloadBytes > 0)
        look.nPercent = static_cast<int>(
            std::min<std::uint64_t>(100, port.bytesAcked * 100 / port.payloadBytes));
    // Before the transfer and after it, the profile's step in progress is what the unit is doing.
    if (!port.step.empty()) {
        look.detail = FromUtf8(port.step);
        look.hint = FromUtf8(port.statusLine);
        return;
    }
    look.detail =
        BytesText(port.bytesAcked) + QStringLiteral(" of ") + BytesText(port.payloadBytes);
    const auto elapsed = std::chrono::duration<double>(now - port.rateStart);
    // A few blocks give no fair rate yet.
    if (port.bytesAcked > port.rateStartBytes && elapsed.count() > 0.5) {
        const double rate =
            static_cast<double>(port.bytesAcked - port.rateStartBytes) / elapsed.count();
        const double left =
            static_cast<double>(port.payloadBytes - std::min(port.payloadBytes, port.bytesAcked));
        look.detail += QStringLiteral(" · ") + BytesText(static_cast<std::uint64_t>(rate)) +
                       QStringLiteral("/s · ") +
                       FromUtf8(FormatDuration(
                           std::chrono::seconds(static_cast<long long>(left / rate + 0.5)))) +
                       QStringLiteral(" left");
    }
    look.hint = FromUtf8(port.statusLine);
}

// A unit has ended and its device is still on the line, or leaving.
void DescribeUnitEnd(const PortReport& port, TileLook& look) {
    if (port.lastResult) {
        DescribeResult(*port.lastResult, port.lastStatus, port.lastVerified, look);
        if (port.state == PortState::Failed && !port.detail.empty())
            look.detail = FromUtf8(port.detail);
        look.hint = QStringLiteral("Remove the device");
    } else if (port.state == PortState::Leaving) {
        look.words = QStringLiteral("Waiting for the device to leave");
    } else {
        // A state told without its unit's record: the state alone still says it.
        DescribeResult(port.state == PortState::Passed   ? UnitResult::Passed
                       : port.state == PortState::Failed ? UnitResult::Failed
                                                         : UnitResult::Interrupted,
                       port.detail, std::nullopt, look);
    }
}

void DescribeUnavailable(const PortReport& port, TileLook& look) {
    look.words = QStringLiteral("Port unavailable");
    look.detail = FromUtf8(port.detail);
    look.band = kUnavailableBand;
    look.text = kLightText;
    if (port.previousResult)
        look.detail += QStringLiteral("\n") + LastUnitNote(port);
    look.hint = QStringLiteral("Tried again while the station runs");
}

// The result of the last unit stays readable after Stop.
void DescribeStopped(const PortReport& port, TileLook& look) {
    if (port.lastResult) {
        DescribeResult(*port.lastResult, port.lastStatus, port.lastVerified, look);
        look.hint = QStringLiteral("Station stopped");
    } else {
        look.words = QStringLiteral("Stopped");
    }
}

TileLook DescribeTile(const PortReport& port, std::chrono::steady_clock::time_point now) {
    TileLook look;
    look.band = kNeutralBand;
    look.text = kNeutralText;
    switch (port.state) {
    case PortState::Opening:
        look.words = QStringLiteral("Opening the port");
        break;
    case PortState::Waiting:
        look.words = QStringLiteral("Waiting for a device");
        look.detail = LastUnitNote(port);
        look.hint = QStringLiteral("Connect the next device");
        break;
    case PortState::Upgrading:
        DescribeUpgrading(port, now, look);
        break;
    case PortState::Passed:
    case PortState::Failed:
    case PortState::Interrupted:
    case PortState::Leaving:
        DescribeUnitEnd(port, look);
        break;
    case PortState::Unavailable:
        DescribeUnavailable(port, look);
        break;
    case PortState::Done:
        DescribeStopped(port, look);
        break;
    }
    return look;
}

} // namespace

CPortTile::CPortTile(const QString& portName, const QString& devicePath, QWidget* parent)
    : QFrame(parent), m_portName(portName) {
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::TabFocus);
    setMinimumSize(220, 220);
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

    Show(PortReport{}, std::chrono::steady_clock::now());
}

void CPortTile::Show(const PortReport& port, std::chrono::steady_clock::time_point now) {
    m_view = port;
    const TileLook look = DescribeTile(port, now);

    m_pState->setText(look.words);
    QPalette palette = m_pState->palette();
    palette.setColor(QPalette::Window, look.band);
    palette.setColor(QPalette::WindowText, look.text);
    m_pState->setPalette(palette);

    // The bar keeps its room when hidden, so the tile does not jump as units come and go.
    QSizePolicy barPolicy = m_pBar->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    m_pBar->setSizePolicy(barPolicy);
    m_pBar->setVisible(look.bShowBar);
    if (look.bShowBar && m_pBar->value() != look.nPercent)
        m_pBar->setValue(look.nPercent);

    m_pDetail->setText(look.detail);
    m_pHint->setText(look.hint);
    // Retries show only once there are any: on a clean line the tile stays as it was.
    QString counters =
        QStringLiteral("Passed %1    Failed %2").arg(port.tally.passed).arg(port.tally.failed);
    if (port.tally.verified > 0)
        counters += QStringLiteral("    Verified %1").arg(port.tally.verified);
    if (port.retries > 0)
        counters += QStringLiteral("    Retries %1").arg(port.retries);
    m_pCounters->setText(counters);

    QString accessible = m_portName + QStringLiteral(": ") + look.words;
    if (look.bShowBar)
        accessible += QStringLiteral(", %1 percent").arg(look.nPercent);
    if (!look.detail.isEmpty() && !look.bShowBar)
        accessible += QStringLiteral(", ") + look.detail;
    accessible +=
        QStringLiteral("; passed %1, failed %2").arg(port.tally.passed).arg(port.tally.failed);
    setAccessibleName(accessible);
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
