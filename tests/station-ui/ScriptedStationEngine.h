#pragma once

#include "ui/station/StationEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// A station engine that plays a script on a thread of its own instead of serving ports, so that
// the window can be shown states and floods that a simulated device cannot easily produce. The
// script gets the observer and the run's stop flag; the engine tells OnStationFinished when the
// script returns, as the real one does after its last worker.
struct StationScript {
    std::function<void(IStationObserver&, const std::atomic<bool>& stop)> play;
    StationConfig config; // what the window asked for at Start
    std::atomic<bool> bStopRequested{false};
};

class CScriptedStationEngine : public IStationEngine {
public:
    CScriptedStationEngine(IStationObserver& observer, StationScript& script)
        : m_pObserver(&observer), m_pScript(&script) {}
    ~CScriptedStationEngine() override {
        RequestStop();
        Wait();
    }

    StationStart Start(const StationConfig& config) override {
        m_pScript->config = config;
        m_thread = std::thread([this] {
            m_pScript->play(*m_pObserver, m_bStop);
            m_pObserver->OnStationFinished();
            m_bFinished = true;
        });
        return StationStart::Started;
    }
    std::string Problem() const override { return {}; }
    void RequestStop() override {
        m_bStop = true;
        m_pScript->bStopRequested = true;
    }
    bool Finished() const override { return m_bFinished; }
    void Wait() override {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    IStationObserver* m_pObserver;
    StationScript* m_pScript;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bFinished{false};
    std::thread m_thread;
};

inline StationEngineFactory ScriptedEngineFactory(StationScript& script) {
    return [&script](IStationObserver& observer) -> std::unique_ptr<IStationEngine> {
        return std::make_unique<CScriptedStationEngine>(observer, script);
    };
}
