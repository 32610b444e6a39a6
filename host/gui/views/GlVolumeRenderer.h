#pragma once

#include <string>

#include "host/gui/views/GlObject.h"
#include "host/gui/views/ImageDrawProgram.h"

namespace Kalvenor {

class SharedImageSet;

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
    ImageDrawProgram m_drawing;
    bool m_quadUploaded = false;
};

}  // namespace Kalvenor
