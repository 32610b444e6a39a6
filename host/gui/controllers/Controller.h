#pragma once

#include <vector>

#include "host/data/model/DataList.h"
#include "host/gui/controllers/Location.h"

namespace Kalvenor {

class DisplayWidgetMulti;
class MainWindowBase;

/// Base of every panel the host shows. Panels are widgets that also derive from this class; the
/// host tells them about data selection and visibility and asks where to place them.
class Controller {
public:
    Controller() = default;
    virtual ~Controller();
    Controller(Controller const&) = delete;
    Controller& operator=(Controller const&) = delete;

    virtual void onSelectedDataChanged(DataList const&) {}
    virtual void onVisibleDataChanged(DataList const&) {}
    /// The places the panel may be shown in, best first.
    virtual std::vector<Location> supportedLocations() const { return {RightDock, LeftDock, Floating}; }
    virtual Location preferredLocation() const { return RightDock; }

    /// The host's multi-view display the panel works in; set by the host before `init`, null for a
    /// panel shown without views.
    DisplayWidgetMulti* displayWidget() const { return m_displayWidget; }
    void setDisplayWidget(DisplayWidgetMulti* display) { m_displayWidget = display; }

    /// The window the panel is shown in (also the application controller); set by the host before
    /// `init`, null for a panel shown outside a window.
    MainWindowBase* mainWindow() const { return m_mainWindow; }
    void setMainWindow(MainWindowBase* window) { m_mainWindow = window; }

private:
    DisplayWidgetMulti* m_displayWidget = nullptr;
    MainWindowBase* m_mainWindow = nullptr;
};

}  // namespace Kalvenor
