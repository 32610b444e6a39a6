#pragma once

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

/// The brush as a tool of the application's views. It works on a selection of exactly one image
/// and one label map compatible with it (`isCompatibleLabelMap`, strict). Switched on, it aims a
/// `LabelPainter` at the two and places a `Brush` in the slice views that show the image: the left
/// button paints the painter's label (1 unless changed through `painter()`), the right button
/// erases, each stroke kept to the slice of the view it is drawn in; the footprint outline follows
/// the cursor and the other slice views follow the stroke.
///
/// Switching on needs the host's GL context (made current here); switching off releases the brush,
/// then the painter, with the context current. GUI thread only.
class BrushTool : public ViewTool {
public:
    BrushTool();
    ~BrushTool() override;

    std::string name() const override { return "Brush"; }
    bool isCompatible(DataList const& data) const override;
    bool activate(DataList const& data, DisplayWidgetMulti& display) override;
    void deactivate() override;
    bool isActive() const override { return m_brush != nullptr; }

    /// The brush and its painter while the tool is on, else null.
    Brush* brush() const { return m_brush.get(); }
    LabelPainter* painter() const { return m_painter.get(); }

private:
    struct Targets {
        SharedImageSet* image;
        SharedImageSet* labelMap;
    };
    /// The image and its label map of a selection that suits the brush.
    static std::optional<Targets> targetsOf(DataList const& data);

    std::unique_ptr<LabelPainter> m_painter;
    std::unique_ptr<Brush> m_brush;
};

}  // namespace Kalvenor::Seg
