#pragma once

#include <memory>
#include <string>

#include "host/gui/window/ViewTool.h"

namespace Kalvenor {
class SharedImageSet;
}

namespace Kalvenor::Seg {

class FreeformSelector;
class ToolUndoHistory;

/// The lasso as a tool of the application's views: it cuts labels out of a label map. It works on a
/// selection of exactly one image and one label map compatible with it (like the brush). Switched
/// on, it places a `FreeformSelector` on the image in every view; each outline drawn with the left
/// button clears the labels inside it from the label map's focused frame when the button is
/// released (sets them to 0). In a 2D image the cut is the outline's inside; in a volume it is
/// every voxel whose centre projects inside the outline in the view it was drawn in, through the
/// whole depth of the volume. The image keeps its mask.
///
/// Switching on needs the host's GL context (made current here). GUI thread only.
class LassoViewTool : public ViewTool {
public:
    LassoViewTool();
    ~LassoViewTool() override;

    std::string name() const override { return "Lasso"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_selector != nullptr; }
    /// Takes back the last cut, back to the label map as it was when the tool was switched on; the
    /// history ends when it is switched off.
    bool undo() override;
    bool canUndo() const override;

    /// The selector while the tool is on, else null.
    FreeformSelector* selector() const { return m_selector.get(); }

private:
    /// Clears the labels that the selector's last outline encloses.
    void cut();

    std::unique_ptr<FreeformSelector> m_selector;
    std::unique_ptr<ToolUndoHistory> m_history;
    SharedImageSet* m_labelMap = nullptr;
    DisplayWidgetMulti* m_display = nullptr;
};

}  // namespace Kalvenor::Seg
