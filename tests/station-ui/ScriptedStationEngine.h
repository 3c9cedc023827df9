#pragma once

#include "ui/station-model/StationRunEngine.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What a script tells the window, as a station's workers would: the observer's calls, with the
// units counted by the station's own tally book, as CUpgradeStation counts them.
class CScriptedPorts {
public:
    CScriptedPorts(IStationObserver& observer, std::size_t portCount)
        : m_pObserver(&observer), m_book(portCount) {}

    void OnPortState(std::size_t portIndex, PortState state, std::string_view detail) {
        m_pObserver->OnPortState(portIndex, state, detail);
    }
    void OnStatusLine(std::size_t portIndex, std::string_view line) {
        m_pObserver->OnStatusLine(portIndex, line);
    }
    void OnStepLine(std::size_t portIndex, std::string_view text) {
        m_pObserver->OnStepLine(portIndex, text);
    }
    void OnProgress(std::size_t portIndex, std::uint64_t bytesAcked, std::uint64_t payloadBytes) {
        m_pObserver->OnProgress(portIndex, bytesAcked, payloadBytes);
    }
    void OnUnitFinished(std::size_t portIndex, const UnitRecord& record) {
        const std::lock_guard lock(m_mutex);
        m_book.Started(portIndex);
        m_book.Finished(portIndex, record);
        m_pObserver->OnUnitFinished(portIndex, record, m_book.Port(portIndex), m_book.Run());
    }
    void OnBlockResent(std::size_t portIndex, const BlockResend& resend) {
        m_pObserver->OnBlockResent(portIndex, resend);
    }
    void OnRecordFailed(std::size_t portIndex, std::string_view problem) {
        m_pObserver->OnRecordFailed(portIndex, problem);
    }
    // For a script that counts its units itself: one port's alone, on one thread.
    IStationObserver& Observer() { return *m_pObserver; }

private:
    IStationObserver* m_pObserver;
    std::mutex m_mutex;
    CTallyBook m_book;
};

// A station engine that plays a script on a thread of its own instead of serving ports, so that
// the window can be shown states and floods that a simulated device cannot easily produce. The
// script gets the observer and the run's stop flag; the engine tells OnStationFinished when the
// script returns, as the real one does after its last worker.
struct StationScript {
    std::function<void(CScriptedPorts&, const std::atomic<bool>& stop)> play;
    StationConfig config; // what the window asked for at Start
    std::atomic<bool> bStopRequested{false};
};

class CScriptedStationEngine : public IStationRunEngine {
public:
    CScriptedStationEngine(IStationObserver& observer, StationScript& script)
        : m_pObserver(&observer), m_pScript(&script) {}
    ~CScriptedStationEngine() override {
        RequestStop();
        Wait();
    }

    StationStart Start(const StationConfig& config) override {
        m_pScript->config = config;
        m_thread = std::thread([this, nPorts = config.ports.size()] {
            CScriptedPorts ports(*m_pObserver, nPorts);
            m_pScript->play(ports, m_bStop);
            m_pObserver->OnStationFinished();
        });
        return StationStart::Started;
    }
    std::string Problem() const override { return {}; }
    void RequestStop() override {
        m_bStop = true;
        m_pScript->bStopRequested = true;
    }
    void Wait() override {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    IStationObserver* m_pObserver;
    StationScript* m_pScript;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

inline StationRunEngineFactory ScriptedEngineFactory(StationScript& script) {
    return [&script](IStationObserver& observer) -> std::unique_ptr<IStationRunEngine> {
        return std::make_unique<CScriptedStationEngine>(observer, script);
    };
}
