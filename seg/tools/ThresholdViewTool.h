#pragma once

#include <QPointer>
#include <memory>
#include <string>

#include "host/gui/window/ViewTool.h"

class QDoubleSpinBox;
class QPushButton;
class QSpinBox;
class QWidget;

namespace Kalvenor::Seg {

class ThresholdTool;
class ToolUndoHistory;

/// The threshold tool as a tool of the application's views. It works on a selection of exactly one
/// image and one label map compatible with it (like the brush). Switched on, it places a
/// `ThresholdTool` on the two, with its preview in the 2D and slice views, and a panel beside the
/// views (a dock of the main window, else a tool window of its own) with the range in original
/// intensities ("Low", "High", both included), the label to write ("Label", 1 by default) and
/// "Apply", which writes the label into the range in the label map's focused frame. The range
/// starts empty (0 to 0): nothing is previewed or written until the user sets one.
///
/// Each "Apply" can be taken back (`undo`, Edit > Undo), back to the label map as it was when the
/// tool was switched on; the history ends when the tool is switched off.
///
/// Switching on and applying need the host's GL context (made current here); switching off takes
/// the preview out of the views and closes the panel. GUI thread only.
class ThresholdViewTool : public ViewTool {
public:
    ThresholdViewTool();
    ~ThresholdViewTool() override;

    std::string name() const override { return "Threshold"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_threshold != nullptr; }
    bool undo() override;
    bool canUndo() const override;

    /// The threshold tool and the panel while the tool is on, else null.
    ThresholdTool* threshold() const { return m_threshold.get(); }
    QWidget* panel() const;

private:
    /// Writes the panel's label into its range (the "Apply" button).
    void apply();

    std::unique_ptr<ThresholdTool> m_threshold;
    std::unique_ptr<ToolUndoHistory> m_history;
    DisplayWidgetMulti* m_display = nullptr;
    /// The panel's window (the dock, or the panel itself when it is a window of its own); Qt may
    /// have destroyed it with the main window.
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_panel;
};

}  // namespace Kalvenor::Seg
