#pragma once

#include "station/StationObserver.h"
#include "station/UpgradeStation.h"

#include <functional>
#include <memory>
#include <string>

// The part of the station engine that a window drives: one run from Start to its end. The
// windows run CUpgradeStation through it (MakeUpgradeStationEngine); tests may put a scripted
// engine in its place to reach states a device cannot easily be made to show.
class IStationRunEngine {
public:
    virtual ~IStationRunEngine() = default;
    virtual StationStart Start(const StationConfig& config) = 0;
    virtual std::string Problem() const = 0;
    // Returns at once; the workers end within a second and tell the observer.
    virtual void RequestStop() = 0;
    // Blocks until every worker has ended.
    virtual void Wait() = 0;
};

// Makes an engine that tells observer; the observer outlives the engine.
using StationRunEngineFactory =
    std::function<std::unique_ptr<IStationRunEngine>(IStationObserver&)>;

// The real station: CUpgradeStation.
std::unique_ptr<IStationRunEngine> MakeUpgradeStationEngine(IStationObserver& observer);
