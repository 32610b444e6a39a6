#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "host/core/properties/Properties.h"

namespace Kalvenor {

class Configurable;

/// Records which host algorithms and GPU filter sets ran, in order, with the settings they ran
/// with: a seam for tests that check how a chain of host steps was driven. Nothing records until a
/// test creates a recorder; while one lives it is the process's only one and receives every report
/// (from any thread); its destructor uninstalls it. Without a recorder a report costs one atomic
/// load.
class AlgorithmRunRecorder {
public:
    struct Run {
        std::string className;  ///< e.g. "MorphologicalOperationsAlgorithm"
        Properties settings;    ///< the settings as the run started
    };

    /// Installs this recorder; a second one while another lives is refused (logged) and records
    /// nothing.
    AlgorithmRunRecorder();
    ~AlgorithmRunRecorder();
    AlgorithmRunRecorder(AlgorithmRunRecorder const&) = delete;
    AlgorithmRunRecorder& operator=(AlgorithmRunRecorder const&) = delete;

    /// Called by a host step as its `compute()` starts; does nothing without a recorder.
    static void report(char const* className, Properties const& settings);
    /// The same with the step's registered parameters (its `configuration()`), read only when a
    /// recorder is installed.
    static void report(char const* className, Configurable const& step);
    static bool active();

    /// The runs recorded so far, in the order they started.
    std::vector<Run> runs() const;
    /// The class names of `runs()`, in order.
    std::vector<std::string> classNames() const;

private:
    void add(char const* className, Properties const& settings);

    mutable std::mutex m_mutex;
    std::vector<Run> m_runs;
    bool m_installed = false;
};

}  // namespace Kalvenor
