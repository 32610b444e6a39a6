#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

#include "host/core/util/NotCopyable.h"
#include "host/gl/state/Sampler.h"
#include "host/gui/views/GlObject.h"

namespace Kalvenor {

class GlImage;
class LabelDataComponent;
class SharedImage;
namespace GL {
class Program;
class VertexBuffer;
}  // namespace GL

/// Shows one label-map image as a coloured, semi-transparent fill over the plane of a slice view:
/// every pixel of the plane takes the colour of its label with the renderer's opacity, blended
/// over what the view drew before. Label 0 (unlabelled) is not drawn, so the image stays visible.
///
/// Colours come from the renderer's own table (entry i for label i + 1; labels beyond the table
/// take its last colour) or, while one is set, from the 2D colour map of a `LabelDataComponent`
/// (which also hides labels that are invisible in 2D). The renderer draws the one image it was
/// given; picking the frame of a label-map set, and handing over the new one when it changes, is
/// the owner's business. It draws only in slice views.
///
/// GL objects are made at the first draw (the colour texture at the first draw that uses the own
/// table) and kept; `draw` runs on the GUI thread with the context current and leaves the GL state
/// as it found it. The owner removes the renderer from its views before destroying it.
class GlLabelRenderer : public GlObject, public Utils::NotCopyable {
public:
    /// The image is not owned (null is allowed). The default table: the host's 255 generated
    /// colours, label 255 yellow.
    explicit GlLabelRenderer(SharedImage const* labelMap = nullptr);
    ~GlLabelRenderer() override;

    SharedImage const* labelMap() const { return m_labelMap; }
    /// Any pixel type is taken; a program made earlier switches between 2D and 3D textures.
    void setLabelMap(SharedImage const* labelMap);

    LabelDataComponent const* labelDataComponent() const { return m_labelDataComponent; }
    /// Not owned; null returns to the own colour table.
    void setLabelDataComponent(LabelDataComponent const* component) { m_labelDataComponent = component; }

    std::vector<Eigen::Vector3f> const& colors() const { return m_colors; }
    /// Replaces the table (entry i colours label i + 1); an empty table is refused with an error in
    /// "GlLabelRenderer". The colour texture is rebuilt at the next draw that uses it.
    void setColors(std::vector<Eigen::Vector3f> const& colors);

    double opacity() const { return m_opacity; }
    /// Alpha of the fill, not range-checked.
    void setOpacity(double opacity) { m_opacity = opacity; }

    /// Rebuilds the colour texture from the table: texel 0 black, texel L the colour of label L.
    void updateColorTexture();

    /// The label frame: the views redraw when it changes.
    std::vector<SharedImage const*> drawnFrames() const override { return {m_labelMap}; }

    void draw(GlView const& view) override;
    /// Empty: the overlay never widens a view's bounds.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlLabelRenderer"; }

    /// 255 colours: the host's generated ones with the last (label 255) yellow.
    static std::vector<Eigen::Vector3f> defaultColors();

private:
    SharedImage const* m_labelMap;
    LabelDataComponent const* m_labelDataComponent = nullptr;
    GL::Sampler m_sampler;
    std::vector<Eigen::Vector3f> m_colors;
    double m_opacity = 1.0;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    std::unique_ptr<GlImage> m_colorTexture;
    bool m_colorTextureDirty = true;
};

}  // namespace Kalvenor
