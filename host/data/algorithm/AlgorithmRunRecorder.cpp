/*
 * Keeps one process-wide pointer to the installed recorder and passes reports through it to that
 * recorder's list. The static report functions read the pointer, and add appends under the
 * recorder's mutex, so several threads may report while it lives.
 */
#include "host/data/algorithm/AlgorithmRunRecorder.h"

#include <atomic>

#include "host/core/log/Log.h"
#include "host/core/properties/Configurable.h"

namespace Kalvenor {

namespace {

std::atomic<AlgorithmRunRecorder*> g_recorder{nullptr};

}  // namespace

AlgorithmRunRecorder::AlgorithmRunRecorder() {
    AlgorithmRunRecorder* expected = nullptr;
    // The exchange succeeds only while the pointer is null, so of two recorders made at once just
    // one is installed.
    m_installed = g_recorder.compare_exchange_strong(expected, this);
    if (!m_installed) KALVENOR_LOG(Log::Error, "", "Another algorithm run recorder is installed already");
}

AlgorithmRunRecorder::~AlgorithmRunRecorder() {
    // A refused recorder leaves the pointer alone, or its end would uninstall the one still
    // recording.
    if (m_installed) g_recorder.store(nullptr);
}

bool AlgorithmRunRecorder::active() {
    return g_recorder.load() != nullptr;
}

void AlgorithmRunRecorder::report(char const* className, Properties const& settings) {
    if (AlgorithmRunRecorder* recorder = g_recorder.load()) recorder->add(className, settings);
}

void AlgorithmRunRecorder::report(char const* className, Configurable const& step) {
    if (!active()) return;
    Properties settings;
    step.configuration(&settings);
    report(className, settings);
}

void AlgorithmRunRecorder::add(char const* className, Properties const& settings) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runs.push_back({className, settings});
}

std::vector<AlgorithmRunRecorder::Run> AlgorithmRunRecorder::runs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runs;
}

std::vector<std::string> AlgorithmRunRecorder::classNames() const {
    std::vector<std::string> names;
    // runs() returns a copy, so this loop walks a snapshot without holding the mutex.
    for (Run const& run : runs()) names.push_back(run.className);
    return names;
}

}  // namespace Kalvenor
