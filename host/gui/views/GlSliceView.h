#pragma once

#include <optional>

#include "host/gui/views/GlSlice.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

class SharedImageSet;

/// A view of one plane through the data, seen head-on with an orthographic camera. The plane is
/// its `GlSlice`; the slice's rectangle always covers exactly the viewport, so its corners are the
/// world positions of the viewport's corners. Changing the slice's size changes the zoom (the
/// rectangle is fitted into the viewport); changing the viewport keeps the zoom.
///
/// The orientation picks the image axes the plane follows when the view fits itself to its first
/// image: axial shows the image's x-y plane (rows downward), coronal its x-z plane, sagittal its
/// y-z plane, each through the image's centre. Until the zoom is changed from outside, the view
/// keeps the image fitted when the viewport changes size.
class GlSliceView : public GlView {
public:
    enum Orientation : int { Axial = 0, Coronal = 1, Sagittal = 2 };

    explicit GlSliceView(Orientation orientation = Axial);
    ~GlSliceView() override;

    GlSlice& glSlice() { return m_slice; }
    GlSlice const& glSlice() const { return m_slice; }

    Orientation orientation() const { return m_orientation; }
    void setOrientation(Orientation orientation);

    Eigen::Matrix4d projectionMatrix() const override;
    Eigen::Matrix4d viewMatrix() const override;

    /// Shows the image sets among the data on the plane; a new first image refits the plane to it.
    void setVisibleData(DataList const& data) override;
    /// How label maps are drawn (see `GlSlice`); the view repaints.
    void setLabelMapRendererFactory(LabelMapRendererFactory factory);
    /// Places the plane through the centre of the first image with the view's orientation and
    /// zooms so that the image fits; nothing without an image.
    void fitToData();

    /// Millimetres per device pixel; 0 before the view has both a viewport and a slice size.
    double pixelSize() const { return m_pixelSize; }

    /// The wheel moves the plane along its normal by one image spacing per notch, and no further
    /// than the centre of the image's first or last slice (`GlSlice::voxelSlice`).
    bool handleNavigation(GUI::InputEvent const& event) override;

protected:
    void viewportChanged() override;
    void drawContent() override;

private:
    friend class GlSlice;
    /// The slice was set from outside: take its zoom and fit it to the viewport.
    void sliceChanged();
    /// Sizes the slice's rectangle to the viewport at the current zoom.
    void fitSliceToViewport();

    GlSlice m_slice{this};
    Orientation m_orientation;
    double m_pixelSize = 0.0;
    SharedImageSet const* m_fittedTo = nullptr;
    /// Half sizes (millimetres) of the image's rectangle while the view keeps it fitted; empty
    /// once the zoom was set from outside.
    std::optional<Eigen::Vector2d> m_fitHalfSize;
};

}  // namespace Kalvenor
