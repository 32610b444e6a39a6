#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

class Algorithm;
class AlgorithmController;
class Controller;
class DataList;

/// Creates the panels for the algorithms of one plug-in or of the host.
class AlgorithmControllerFactory {
public:
    /// A panel that works on a data selection itself rather than on an algorithm.
    struct DataControllerDescriptor {
        std::string name;  ///< display name
        /// A new panel on the data, owned by the caller, or null.
        std::function<std::unique_ptr<Controller>(DataList const&)> create;
    };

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

    /// The data panels this factory offers for the selection `data`; none by default.
    virtual std::vector<DataControllerDescriptor> compatibleDataControllers(DataList const& data) const;

private:
    std::string m_name;
    bool m_overridesHost;
};

}  // namespace Kalvenor
