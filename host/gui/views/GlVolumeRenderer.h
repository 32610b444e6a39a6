#pragma once

#include "host/gl/state/Sampler.h"
#include "host/gui/views/GlObject.h"

#include <memory>
#include <string>

namespace Kalvenor {

class SharedImageSet;

namespace GL {
class Program;
class VertexBuffer;
}  // namespace GL

/// Draws the focused frame of an image set in a 3D view as a maximum intensity projection through
/// the set's display window (`DisplayOptions2d`), blended over what was drawn before with the alpha
/// of its `DisplayOptions3d` when it has one (opaque otherwise).
class GlVolumeRenderer : public GlObject {
public:
    /// The image set is not owned; it must outlive the renderer.
    explicit GlVolumeRenderer(SharedImageSet* image);
    ~GlVolumeRenderer() override;

    SharedImageSet* image() const { return m_image; }

    void draw(GlView const& view) override;
    /// The world-space box of the image.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlVolumeRenderer"; }

private:
    SharedImageSet* m_image;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
    GL::Sampler m_sampler;
};

}  // namespace Kalvenor
