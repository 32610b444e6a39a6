#pragma once

#include <string>

#include "host/gui/views/GlObject.h"
#include "seg/tools/GlLabelRenderer.h"

namespace Kalvenor {
class SharedImageSet;
}

namespace Kalvenor::Seg {

/// How the application's slice views show a label map over its image: the focused frame of the
/// label-map set, drawn by a `GlLabelRenderer` as a semi-transparent fill in the label colours (the
/// set's `LabelDataComponent` when it has one, else the renderer's own table), label 0 undrawn.
/// Follows the set's focused frame and its label component at every draw.
///
/// The label map is not owned and must outlive the overlay. Draws only in slice views, on the GUI
/// thread with the GL context current.
class LabelMapOverlay : public GlObject {
public:
    /// The fill's opacity: the image stays readable under the labels.
    static constexpr double defaultOpacity = 0.5;

    explicit LabelMapOverlay(SharedImageSet& labelMap);
    ~LabelMapOverlay() override;

    SharedImageSet& labelMap() const { return m_labelMap; }
    GlLabelRenderer& renderer() { return m_renderer; }

    void draw(GlView const& view) override;
    /// Empty: the overlay never widens a view's bounds.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "LabelMapOverlay"; }

private:
    SharedImageSet& m_labelMap;
    GlLabelRenderer m_renderer;
};

}  // namespace Kalvenor::Seg
