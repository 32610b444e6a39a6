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

/// Draws the outlines of the labels of one unsigned 8-bit label-map image over the plane of a
/// slice view. Each labelled region gets a band along the inside of its border, `thicknessPx()`
/// screen pixels wide at every zoom, in the region's label colour (entry L of the table, entry 0
/// transparent; labels beyond the table take its last entry). The brush shows its footprint this
/// way, the label-map isoline display a whole label map.
///
/// Unlike `GlLabelRenderer`, the colour texture is made by the constructor and by `setColors`, with
/// the GL context current on the GUI thread; the program is made at the first draw in a slice view.
/// Where no context is current then (a display-only algorithm on the command line, which shows no
/// view), the colour table waits on the processor until the first draw. `draw` leaves the GL state
/// as it found it. The owner removes the renderer from its views before destroying it.
class GlIsolineRenderer : public GlObject, public Utils::NotCopyable {
public:
    /// The image is not owned (null is allowed); the default colours are `GlLabelRenderer`'s.
    explicit GlIsolineRenderer(SharedImage const* labelMap = nullptr);
    ~GlIsolineRenderer() override;

    SharedImage const* labelMap() const { return m_labelMap; }
    /// Null clears it; an image of another pixel type than unsigned 8-bit is refused with an error in
    /// "GlIsolineRenderer" and leaves the renderer without label map.
    void setLabelMap(SharedImage const* labelMap);

    LabelDataComponent const* labelDataComponent() const { return m_labelDataComponent; }
    /// Not owned; while set, colours come from its 2D colour map.
    void setLabelDataComponent(LabelDataComponent const* component) { m_labelDataComponent = component; }

    /// Colour i (RGBA) outlines label i + 1; replaces the colour texture at once (at the next draw
    /// when no GL context is current).
    void setColors(std::vector<Eigen::Vector4f> colors);
    /// The table read back from the colour texture (the table itself while it waits for a draw), the
    /// transparent entry 0 first (so one entry more than was given to `setColors`).
    std::vector<Eigen::Vector4f> colors() const;

    double thicknessPx() const { return m_thickness; }
    /// Band width in screen pixels, not range-checked.
    void setThicknessPx(double thickness) { m_thickness = thickness; }

    bool isMatrixIgnored() const { return m_ignoreMatrix; }
    /// Places the label map in its centred image frame instead of through its matrix.
    void setIgnoreMatrix(bool ignore) { m_ignoreMatrix = ignore; }

    void draw(GlView const& view) override;
    /// Empty: the overlay never widens a view's bounds.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlIsolineRenderer"; }

    /// The texture-coordinate offsets that one screen pixel spans along the view's x and y axes,
    /// for a world-to-texture matrix and a view's NDC-to-world matrix and viewport size.
    static std::pair<Eigen::Vector3d, Eigen::Vector3d> texCoordsPerFragment(
        Eigen::Matrix4d const& worldToTexture, Eigen::Matrix4d const& ndcToWorld, int width, int height);

private:
    /// Replaces the colour texture by one of `colors`; a GL context is current.
    void makeColorTexture(std::vector<Eigen::Vector4f> const& colors);

    SharedImage const* m_labelMap = nullptr;
    LabelDataComponent const* m_labelDataComponent = nullptr;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    std::unique_ptr<GlImage> m_colorTexture;
    /// The table given without a current context, entry 0 first; empty once the texture holds it.
    std::vector<Eigen::Vector4f> m_pendingColors;
    GL::Sampler m_linearSampler;
    GL::Sampler m_nearestSampler;
    bool m_ignoreMatrix = false;
    double m_thickness = 2.0;
};

}  // namespace Kalvenor
