/*
 * Puts a CUpgradeStation behind the IStationEngine interface: each call goes straight to the
 * station that the adapter holds by value, and MakeUpgradeStation gives the caller sole ownership
 * of an adapter built on the given observer.
 */
#include "ui/station/StationEngine.h"

namespace {

class CUpgradeStationEngine : public IStationEngine {
public:
    explicit CUpgradeStationEngine(IStationObserver& observer) : m_station(observer) {}

    StationStart Start(const StationConfig& config) override { return m_station.Start(config); }
    std::string Problem() const override { return m_station.Problem(); }
    void RequestStop() override { m_station.RequestStop(); }
    bool Finished() const override { return m_station.Finished(); }
    void Wait() override { m_station.Wait(); }

private:
    CUpgradeStation m_station;
};

} // namespace

std::unique_ptr<IStationEngine> MakeUpgradeStation(IStationObserver& observer) {
    return std::make_unique<CUpgradeStationEngine>(observer);
}
