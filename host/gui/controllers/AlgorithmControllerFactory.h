#pragma once

#include <string>

namespace Kalvenor {

class Algorithm;
class AlgorithmController;

/// Creates the panels for the algorithms of one plug-in or of the host.
class AlgorithmControllerFactory {
public:
    /// `overridesHost`: the host asks this factory before its own default panel choice.
    AlgorithmControllerFactory(std::string name, bool overridesHost);
    virtual ~AlgorithmControllerFactory();
    AlgorithmControllerFactory(AlgorithmControllerFactory const&) = delete;
    AlgorithmControllerFactory& operator=(AlgorithmControllerFactory const&) = delete;

    std::string const& name() const { return m_name; }
    bool overridesHost() const { return m_overridesHost; }

    /// A new panel for the algorithm, owned by the caller, or null when the factory has none for
    /// it (also for a null algorithm).
    virtual AlgorithmController* create(Algorithm* algorithm) const = 0;

private:
    std::string m_name;
    bool m_overridesHost;
};

}  // namespace Kalvenor
