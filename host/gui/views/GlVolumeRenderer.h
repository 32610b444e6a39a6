#pragma once

#include <memory>
#include <string>

#include "host/gui/views/GlObject.h"
#include "host/gui/views/ImageDrawProgram.h"

namespace Kalvenor {

class LabelDataComponent;
class SharedImageSet;

/// Draws the focused frame of an image set in a 3D view as a maximum intensity projection through
/// the set's display window (`DisplayOptions2d`), blended over what was drawn before with the alpha
/// of its `DisplayOptions3d` when it has one (opaque otherwise).
///
/// A label map (modality LABEL) is drawn instead as the labelled voxels nearest to the camera, each
/// in its label's colour (the set's `LabelDataComponent`, else the default colour of every label;
/// labels hidden there are passed through), darker the deeper they lie, with an alpha of 0.8 unless
/// its `DisplayOptions3d` says otherwise.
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
    ImageDrawProgram m_labelDrawing;
    /// The colours of a label map without its own label configurations.
    std::unique_ptr<LabelDataComponent> m_defaultLabels;
    bool m_quadUploaded = false;
    bool m_labelQuadUploaded = false;
};

}  // namespace Kalvenor
