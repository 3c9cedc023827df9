/*
 * Adapts CUpgradeStation to IStationRunEngine, so that a window can drive the real station through
 * the interface: each call goes straight to the one station the adapter owns, which is built on
 * the caller's observer.
 */
#include "ui/station-model/StationRunEngine.h"

namespace {

class CUpgradeStationEngine : public IStationRunEngine {
public:
    explicit CUpgradeStationEngine(IStationObserver& observer) : m_station(observer) {}

    StationStart Start(const StationConfig& config) override { return m_station.Start(config); }
    std::string Problem() const override { return m_station.Problem(); }
    void RequestStop() override { m_station.RequestStop(); }
    void Wait() override { m_station.Wait(); }

private:
    CUpgradeStation m_station;
};

} // namespace

std::unique_ptr<IStationRunEngine> MakeUpgradeStationEngine(IStationObserver& observer) {
    return std::make_unique<CUpgradeStationEngine>(observer);
}
