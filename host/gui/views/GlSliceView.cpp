/*
 * Shows data on a movable plane through an orthographic camera whose frame is the slice itself.
 * The slice's half sizes set the zoom, and m_pixelSize, in millimetres per pixel, keeps that zoom
 * across changes of viewport size. Every change made through the slice's setter comes back to
 * sliceChanged, which normalises the frame, updates the pixel size and stores the result quietly.
 * While m_fitHalfSize is set, the view still refits the image on a resize; a zoom from outside
 * clears it.
 */
#include "host/gui/views/GlSliceView.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/input/InputEvent.h"

namespace Kalvenor {

namespace {

// Half depth of the orthographic camera's box, in millimetres; far beyond any scanned volume.
constexpr double kDepthRange = 1e5;
// Room around an image when the view fits itself to it.
constexpr double kFitMargin = 1.05;
// Wheel rotation of one notch, in eighths of a degree.
constexpr double kWheelNotch = 120.0;

Eigen::Matrix4d frameOf(Eigen::Vector3d const& x, Eigen::Vector3d const& y, Eigen::Vector3d const& center) {
    Eigen::Matrix4d frame = Eigen::Matrix4d::Identity();
    frame.block<3, 1>(0, 0) = x;
    frame.block<3, 1>(0, 1) = y;
    // The cross product makes the frame right-handed, so the order and signs of x and y decide
    // which way the normal points.
    frame.block<3, 1>(0, 2) = x.cross(y);
    frame.block<3, 1>(0, 3) = center;
    return frame;
}

}  // namespace

GlSliceView::GlSliceView(Orientation orientation) : m_orientation(orientation) {}

GlSliceView::~GlSliceView() = default;

void GlSliceView::setOrientation(Orientation orientation) {
    // Setting the same orientation again must not refit, as that would discard the current
    // position and zoom.
    if (orientation == m_orientation) return;
    m_orientation = orientation;
    fitToData();
}

Eigen::Matrix4d GlSliceView::projectionMatrix() const {
    Slice const& slice = m_slice.slice();
    // An unset half size would divide by zero; 1 keeps the matrix finite.
    double const hx = slice.halfWidth() > 0.0 ? slice.halfWidth() : 1.0;
    double const hy = slice.halfHeight() > 0.0 ? slice.halfHeight() : 1.0;
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    projection(0, 0) = 1.0 / hx;
    projection(1, 1) = 1.0 / hy;
    projection(2, 2) = -1.0 / kDepthRange;
    return projection;
}

Eigen::Matrix4d GlSliceView::viewMatrix() const {
    Eigen::Matrix4d const frame = m_slice.slice().matrix();
    Eigen::FullPivLU<Eigen::Matrix4d> const lu(frame);
    // The slice frame maps slice to world, so its inverse is the view matrix. A degenerate frame
    // has no inverse and falls back to the identity.
    return lu.isInvertible() ? Eigen::Matrix4d(lu.inverse()) : Eigen::Matrix4d::Identity();
}

void GlSliceView::setVisibleData(DataList const& data) {
    GlView::setVisibleData(data);
    // The renderers must be updated before the comparison below, since imageData is derived from
    // them. If the same image still leads, position and zoom are kept.
    m_slice.setImages(data.getImages());
    // The plane follows the image the slice fits to, which a label map listed first is not.
    if (m_slice.imageData() != m_fittedTo) fitToData();
    update();
}

void GlSliceView::setLabelMapRendererFactory(LabelMapRendererFactory factory) {
    m_slice.setLabelMapRendererFactory(std::move(factory));
    // The factory can change which set leads: for a label map listed before an image, the label
    // map leads while drawn in grey, and the image leads once the label map has its own renderer.
    if (m_slice.imageData() != m_fittedTo) fitToData();
    update();
}

void GlSliceView::fitToData() {
    SharedImageSet const* image = m_slice.imageData();
    m_fittedTo = image;
    if (!image || !image->img(-1)) return;
    Eigen::Matrix4d const toWorld = image->matrixToWorld();
    Eigen::Vector3d const axes[3] = {toWorld.block<3, 1>(0, 0).normalized(),
                                     toWorld.block<3, 1>(0, 1).normalized(),
                                     toWorld.block<3, 1>(0, 2).normalized()};
    Eigen::Vector3d const center = toWorld.block<3, 1>(0, 3);
    Eigen::Vector3d const extent = image->img(-1)->descriptor().extent();
    Slice slice;
    switch (m_orientation) {
        case Axial:
            // The negated axis makes the image's y run down the view. An extent of 200 x 200 x 100
            // gives half sizes of 100 x 100 here and 100 x 50 in the coronal case, before the
            // margin.
            slice = Slice(frameOf(axes[0], -axes[1], center), 0.5 * extent.x(), 0.5 * extent.y());
            break;
        case Coronal:
            slice = Slice(frameOf(axes[0], axes[2], center), 0.5 * extent.x(), 0.5 * extent.z());
            break;
        case Sagittal:
            slice = Slice(frameOf(axes[1], axes[2], center), 0.5 * extent.y(), 0.5 * extent.z());
            break;
    }
    slice.setHalfSize(kFitMargin * slice.halfWidth(), kFitMargin * slice.halfHeight());
    m_fitHalfSize = Eigen::Vector2d(slice.halfWidth(), slice.halfHeight());
    // Zero marks the scale as unknown, so sliceChanged, called through setSlice below, does not
    // take the new size for a zoom and clear m_fitHalfSize.
    m_pixelSize = 0.0;
    m_slice.setSlice(slice);
}

bool GlSliceView::handleNavigation(GUI::InputEvent const& event) {
    auto const mouse = event.asMouseEvent();
    if (!mouse || mouse->kind != GUI::InputEvent::Wheel || mouse->angleDelta.y() == 0.0) return false;
    double const notches = mouse->angleDelta.y() / kWheelNotch;
    std::optional<VoxelSlice> const shown = m_slice.voxelSlice();
    bool const onImage = shown && shown->valid();
    // One notch moves by one voxel layer along the image axis matched to the plane: a rotation of
    // 240 with 3 mm spacing moves 6 mm. Without a usable image a notch is 1 mm.
    double const step = onImage ? m_slice.imageData()->img(-1)->descriptor().spacing[shown->axis()] : 1.0;
    Slice slice = m_slice.slice();
    slice.setCenter(slice.center() + notches * step * slice.normal());
    // Scrolling stops at the first and the last slice of the image instead of running past it.
    if (std::optional<VoxelSlice> const moved = m_slice.voxelSlice(slice); moved && moved->valid()) {
        // A valid result can still have an index outside the image. With 40 slices, index 42 is
        // brought back to 39.
        if (moved->index() < 0)
            slice.setCenter(moved->centreOnSlice(0));
        else if (moved->index() >= moved->count())
            slice.setCenter(moved->centreOnSlice(moved->count() - 1));
    }
    m_slice.setSlice(slice);
    return true;
}

void GlSliceView::viewportChanged() {
    if (m_fitHalfSize && width() > 0 && height() > 0)
        m_pixelSize = std::max(2.0 * m_fitHalfSize->x() / width(), 2.0 * m_fitHalfSize->y() / height());
    if (m_pixelSize <= 0.0) {
        // No scale is known yet, so sliceChanged derives one from the slice's own half sizes.
        sliceChanged();
        return;
    }
    fitSliceToViewport();
}

void GlSliceView::drawContent() {
    m_slice.draw(*this);
}

void GlSliceView::sliceChanged() {
    // Keep the camera frame orthonormal: unit axes, the half sizes rescaled to millimetres.
    Slice slice = m_slice.slice();
    Eigen::Matrix4d frame = slice.matrix();
    double const lengthX = frame.block<3, 1>(0, 0).norm();
    double const lengthY = frame.block<3, 1>(0, 1).norm();
    if (lengthX > 0.0 && lengthY > 0.0) {
        frame.block<3, 1>(0, 0) /= lengthX;
        frame.block<3, 1>(0, 1) /= lengthY;
        Eigen::Vector3d const normal = frame.block<3, 1>(0, 2);
        if (normal.norm() > 0.0) frame.block<3, 1>(0, 2) = normal.normalized();
        // Lengths taken out of the axes go into the half sizes, so the area stays the same: an
        // axis of length 2 with half width 50 becomes a unit axis with half width 100.
        slice = Slice(frame, slice.halfWidth() * lengthX, slice.halfHeight() * lengthY);
    }
    if (width() > 0 && height() > 0 && slice.halfWidth() > 0.0 && slice.halfHeight() > 0.0) {
        double const pixelSize =
            std::max(2.0 * slice.halfWidth() / width(), 2.0 * slice.halfHeight() / height());
        // A slice of another size is a zoom from outside; the view stops refitting the image.
        if (m_pixelSize > 0.0 && std::abs(pixelSize - m_pixelSize) > 1e-9 * m_pixelSize)
            m_fitHalfSize.reset();
        m_pixelSize = pixelSize;
    }
    // setSlice would call back into this method without end, so the slice is stored silently.
    m_slice.storeSlice(slice);
    fitSliceToViewport();
    update();
}

void GlSliceView::fitSliceToViewport() {
    if (width() <= 0 || height() <= 0 || m_pixelSize <= 0.0) return;
    Slice slice = m_slice.slice();
    // Both directions use the same pixel size, so the image is not stretched: at 0.3 in 700 x 700
    // pixels, half sizes of 105 x 52.5 become 105 x 105.
    slice.setHalfSize(0.5 * width() * m_pixelSize, 0.5 * height() * m_pixelSize);
    m_slice.storeSlice(slice);
}

}  // namespace Kalvenor
