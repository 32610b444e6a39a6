#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/gui/window/ViewTool.h"

namespace Kalvenor {
class SharedImageSet;
}

namespace Kalvenor::Seg {

class Brush;
class LabelPainter;
class UndoRecorder;

/// The brush as a tool of the application's views. It works on a selection of exactly one image
/// and one label map compatible with it (`isCompatibleLabelMap`, strict). Switched on, it aims a
/// `LabelPainter` at the two and places a `Brush` in the slice views that show the image: the left
/// button paints the painter's label (1 unless changed through `painter()`), the right button
/// erases, each stroke kept to the slice of the view it is drawn in; the footprint outline follows
/// the cursor and the other slice views follow the stroke.
///
/// Every finished stroke is recorded as a level of an `UndoRecorder` on the label map, whose first
/// level is the label map as it was when the tool was switched on; `undo` goes back one stroke at a
/// time. The history ends when the tool is switched off. With an undo folder, the levels are also
/// written to undo files in its subfolder "brush" (deleted again with the history).
///
/// Switching on needs the host's GL context (made current here); switching off releases the brush,
/// then the painter, with the context current. GUI thread only.
class BrushTool : public ViewTool {
public:
    /// `undoFolder` names the folder for undo files when the tool is switched on; without it, or
    /// when it gives an empty name, the history stays in memory.
    explicit BrushTool(std::function<std::string()> undoFolder = {});
    ~BrushTool() override;

    std::string name() const override { return "Brush"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_brush != nullptr; }
    /// Restores the label map as it was before the last stroke still in the history.
    bool undo() override;
    bool canUndo() const override;
    /// The strokes' history while the tool is on, else null.
    UndoRecorder* undoRecorder() const { return m_undo.get(); }

    /// The brush and its painter while the tool is on, else null.
    Brush* brush() const { return m_brush.get(); }
    LabelPainter* painter() const { return m_painter.get(); }

    struct Targets {
        SharedImageSet* image;
        SharedImageSet* labelMap;
    };
    /// The image and its label map of a selection of exactly one image and one label map compatible
    /// with it (strict); the tools that paint into label maps share this rule.
    static std::optional<Targets> targetsOf(DataList const& data);

private:
    std::unique_ptr<LabelPainter> m_painter;
    std::unique_ptr<Brush> m_brush;
    DisplayWidgetMulti* m_display = nullptr;
    std::function<std::string()> m_undoFolder;
    std::unique_ptr<UndoRecorder> m_undo;
    /// Names the levels' undo files; never reused within a run, so a file of an earlier history
    /// still being deleted is never mistaken for a new one.
    std::uint64_t m_nextUndoId = 0;
};

}  // namespace Kalvenor::Seg
