#pragma once

#include <memory>
#include <string>

namespace Kalvenor {

class DataList;
class DisplayWidgetMulti;
class SharedImageSet;

/// An interactive tool of the application's views, offered by a plug-in (the brush, a watershed or
/// threshold tool, a lasso): the main window lists it, and the user switches it on for the selected
/// data and off again. While on, the tool keeps in the display's views what it needs (event
/// handlers, previews) and edits the data it was switched on for; switched off, it leaves nothing
/// in the views, nor in the data any value it kept there only for its own work (a mark that its
/// result replaces, say).
///
/// The window switches a tool off before the data it works on leaves the application, when the
/// selection changes and before another tool is switched on, so a tool works on one selection at a
/// time and never outlives its data or its display. The window owns its tools and destroys them
/// before the plug-ins that made them are unloaded. GUI thread only; the views make the host's GL
/// context current before they hand an input event to a tool's handlers.
class ViewTool {
public:
    ViewTool() = default;
    ViewTool(ViewTool const&) = delete;
    ViewTool& operator=(ViewTool const&) = delete;
    virtual ~ViewTool();

    /// The tool's entry in the window, in Title Case ("Brush").
    virtual std::string name() const = 0;
    /// Whether the tool can work on this selection (for example one image and a label map of it).
    virtual bool isCompatible(DataList const& data) const = 0;

    /// Switches the tool on for the data, in the display's views. False when it cannot (the tool
    /// stays off and the views are unchanged). The data and the display outlive the tool's being on.
    virtual bool activate(DataList const& data, DisplayWidgetMulti& display) = 0;
    /// Switches the tool off; nothing when it is off.
    virtual void deactivate() = 0;
    virtual bool isActive() const = 0;

    /// Takes back the last edit the tool made while on (a brush stroke, say), restoring the data as
    /// it was before it. False when there is nothing to take back; the default, for tools that keep
    /// no history, does nothing. The window calls it for the tool that is on when the user asks to
    /// undo (Ctrl+Z); a tool's history ends when it is switched off.
    virtual bool undo() { return false; }
    /// Whether `undo` has an edit to take back (the window enables its Undo entry by it).
    virtual bool canUndo() const { return false; }

    /// What the window writes when it saves `data` while the tool is on: a copy of `data` as the tool
    /// would leave it if switched off now, without the values it keeps there only for its own work;
    /// null when `data` is written as it is (the default: a tool that keeps no such values, or data
    /// it does not keep them in). `data` itself keeps those values for the tool.
    virtual std::unique_ptr<SharedImageSet> copyToSave(SharedImageSet const& data) const;
};

}  // namespace Kalvenor
