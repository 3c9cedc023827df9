#pragma once

#include "station/StationObserver.h"
#include "station/UpgradeStation.h"

#include <functional>
#include <memory>
#include <string>

// The part of the station engine that the window drives: one run from Start to its end. The
// window's program runs CUpgradeStation through it (MakeUpgradeStation); the window's own tests
// may put a scripted engine in its place to reach states a device cannot easily be made to show.
class IStationEngine {
public:
    virtual ~IStationEngine() = default;
    virtual StationStart Start(const StationConfig& config) = 0;
    virtual std::string Problem() const = 0;
    // Returns at once; the workers end within a second and tell the observer.
    virtual void RequestStop() = 0;
    virtual bool Finished() const = 0;
    // Blocks until every worker has ended.
    virtual void Wait() = 0;
};

// Makes an engine that tells observer; the observer outlives the engine.
using StationEngineFactory = std::function<std::unique_ptr<IStationEngine>(IStationObserver&)>;

// The real station: CUpgradeStation.
std::unique_ptr<IStationEngine> MakeUpgradeStation(IStationObserver& observer);
