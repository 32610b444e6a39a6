#pragma once

#include <string>

#include "host/data/model/DataList.h"

namespace Kalvenor {

class Algorithm;
class AlgorithmController;
class DataModel;

/// What panels and plug-ins ask of the application: its data, the selection, and the opening of
/// further algorithms with their panels. The main window implements it.
class ApplicationController {
public:
    ApplicationController() = default;
    ApplicationController(ApplicationController const&) = delete;
    ApplicationController& operator=(ApplicationController const&) = delete;
    virtual ~ApplicationController();

    virtual DataModel& dataModel() = 0;
    /// The data selected in the application, in list order.
    virtual DataList selectedData() const = 0;

    /// Opens the algorithm with its panel beside the views and returns the panel. The application
    /// takes the algorithm over, unless it already keeps it open: then that panel is brought to
    /// the front and returned. With `floating` the panel opens in a window of its own. Null for a
    /// null algorithm. Panels may call this from their own slots: no open panel is closed by it.
    virtual AlgorithmController* openAlgorithm(Algorithm* algorithm, bool floating = false) = 0;
    /// The open panel with this name (its algorithm's display name, e.g. "Labeling"), the most
    /// recently opened first; null when none is open.
    virtual AlgorithmController* findController(std::string const& name) const = 0;
    /// Closes an open panel, then its algorithm; false when the panel is not open here (the
    /// default, for applications without panels).
    virtual bool closeAlgorithm(AlgorithmController* panel) { return false; }
};

}  // namespace Kalvenor
