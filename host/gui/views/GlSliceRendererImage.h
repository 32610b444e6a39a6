#pragma once

#include <string>

#include "host/gui/views/GlObject.h"
#include "host/gui/views/ImageDrawProgram.h"

namespace Kalvenor {

class SharedImageSet;

/// Draws the focused frame of an image set on the plane of a slice view, in grey values through
/// the set's display window and level (`DisplayOptions2d`, added with the default window when the
/// set has none); three- and four-channel images are shown as colour through the same window.
/// Draws only in slice views (where their plane meets the image) and on the surface of curved
/// views.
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

private:
    SharedImageSet* m_image;
    bool m_ignoreMatrix = false;
    ImageDrawProgram m_drawing;
};

}  // namespace Kalvenor
