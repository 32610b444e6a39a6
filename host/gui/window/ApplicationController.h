#pragma once

#include <memory>
#include <string>

#include "host/data/model/DataList.h"
#include "host/gui/views/LabelMapRendererFactory.h"

namespace Kalvenor {

class Algorithm;
class AlgorithmController;
class DataModel;
class ViewTool;

/// What panels and plug-ins ask of the application: its data, the selection, the opening of
/// further algorithms with their panels, and what plug-ins add to the views (the drawing of label
/// maps and interactive tools). The main window implements it.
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

    /// Views draw the label maps they show (image sets of modality LABEL) through objects made by
    /// `factory`, over the images shown with them, instead of as grey images. A later call
    /// replaces the factory; an empty one returns to grey drawing. The factory and its objects go
    /// with the application's views. An application without views ignores it.
    virtual void setLabelMapRenderer(LabelMapRendererFactory factory);
    /// Offers an interactive tool in the application's views; the application owns it from now on
    /// (see `ViewTool`). An application without views drops it.
    virtual void addViewTool(std::unique_ptr<ViewTool> tool);
    /// Closes an open panel, then its algorithm; false when the panel is not open here (the
    /// default, for applications without panels).
    virtual bool closeAlgorithm(AlgorithmController* panel) { return false; }
};

}  // namespace Kalvenor
