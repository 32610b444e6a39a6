#pragma once

#include <memory>
#include <string>

#include "host/gui/views/GlObject.h"

namespace Kalvenor::GL {
class Program;
class VertexBuffer;
}  // namespace Kalvenor::GL

namespace Kalvenor::Seg {

class WatershedTool;

/// Draws the watershed tool's result over the slice of a 2D or slice view: a quad over the view's
/// plane coloured on the GPU ("KalvenorSeg/WatershedToolPreview.frag") with the preview colours,
/// where the result would change the label map and inside the tool's mask, at the tool's preview
/// opacity. Every draw first takes the tool's pending result over, so a result shows at the next
/// repaint.
///
/// GUI thread only, with the GL context current. The program and vertex buffer are made at the first
/// draw with a result; the sampler define (2D or 3D label textures) follows each result, and the
/// "mask" include follows the tool's mask.
class WatershedOverlay : public GlObject {
public:
    explicit WatershedOverlay(WatershedTool& tool);
    ~WatershedOverlay() override;

    void draw(GlView const& view) override;
    /// Empty: the overlay never widens a view's bounds.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "watershedPreviewOverlay"; }

    /// Whether a program has been made (it is made at the first draw with a result).
    bool hasProgram() const { return m_program != nullptr; }

private:
    WatershedTool* m_tool;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    std::unique_ptr<GL::Program> m_program;
    std::string m_defines;  ///< the define text the program was last compiled with
    bool m_maskIncluded = false;
    bool m_programFailureLogged = false;
};

}  // namespace Kalvenor::Seg
