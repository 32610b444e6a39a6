#pragma once

#include "host/gl/state/Sampler.h"
#include "host/gui/views/GlObject.h"

#include <memory>
#include <string>

namespace Kalvenor {

class DisplayOptions2d;
class SharedImageSet;

namespace GL {
class Program;
class VertexBuffer;
}  // namespace GL

/// Draws the focused frame of an image set on the plane of a slice view, in grey values through
/// the set's display window and level (`DisplayOptions2d`, added with the default window when the
/// set has none); three- and four-channel images are shown as colour through the same window.
/// Draws only in `GlSliceView`s and only where the plane meets the image.
class GlSliceRendererImage : public GlObject {
public:
    /// The image set is not owned; it must outlive the renderer.
    explicit GlSliceRendererImage(SharedImageSet* image);
    ~GlSliceRendererImage() override;

    SharedImageSet* image() const { return m_image; }

    /// Whether the image is drawn in its own centred frame instead of through its matrix.
    bool ignoreMatrix() const { return m_ignoreMatrix; }
    void setIgnoreMatrix(bool ignore) { m_ignoreMatrix = ignore; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlSliceRendererImage"; }

    /// The display options of an image set, added when it has none (window from its value range).
    static DisplayOptions2d& displayOptions(SharedImageSet& image);

private:
    SharedImageSet* m_image;
    bool m_ignoreMatrix = false;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    GL::Sampler m_sampler;
};

}  // namespace Kalvenor
