/*
 * Turns a freehand outline into a selection image. The manipulator's callback passes mouse events
 * to handleLasso, which gathers world points in m_outline while the left button is held and hands
 * them to cutVolume at the first event without it. For a single-slice frame the outline is
 * rasterised in the image plane, for a volume it is swept along the view. The result stays in
 * m_selectedVolume, and cutStarted and cutFinished mark the two ends of the gesture. Events count
 * only while the selector is enabled and has an image.
 */
#include "seg/tools/FreeformSelector.h"

#include <Eigen/Geometry>
#include <vector>

#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/Mask.h"
#include "host/gui/algorithms/VolumeFreeformCroppingAlgorithm.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"

namespace Kalvenor::Seg {

namespace {

std::unique_ptr<SharedImageSet> cutImage(SharedImage const& frame, Spline const& outline) {
    // The rasteriser works in the centred image frame, into which the frame's matrix maps the world.
    Eigen::Matrix4d const matrix = frame.matrix();
    std::vector<Eigen::Vector3d> points;
    for (Eigen::Vector3d const& point : outline.points())
        points.push_back((matrix * point.homogeneous()).head<3>());
    ImageDescriptor descriptor = frame.descriptor();
    // Size and spacing stay those of the frame, so a pixel of the selection lies over the frame's
    // pixel of the same index.
    descriptor.pixelType = UnsignedByte;
    descriptor.channels = 1;
    auto cut = TypedImage<unsigned char>::create(descriptor);
    if (!cut || !Spline(points).convertToLabelMap(cut->pointer(), descriptor.width, descriptor.height,
                                                  descriptor.spacing, 0, 255, true))
        return nullptr;
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(cut)));
    set->get(0)->setMatrix(matrix);
    return set;
}

std::unique_ptr<SharedImageSet> cutVolumeAlongView(SharedImageSet const& image, GlView const& view,
                                                   Spline const& outline) {
    // The cropping algorithm takes the set as changeable: it shows its selection as the frame's mask.
    VolumeFreeformCroppingAlgorithm cropping(const_cast<SharedImageSet*>(&image));
    GL::ViewState const state = view.viewState();
    double const x0 = state.x(), y0 = state.y(), h = state.height();
    double const width = view.width(), height = view.height();
    std::vector<Eigen::Vector3d> points;
    for (Eigen::Vector3d const& point : outline.points()) {
        // In a view 800 wide and 600 high with its origin at 0, window point (0, 600) becomes
        // (-399.5, -299.5) and (400, 300) becomes (0.5, 0.5).
        Eigen::Vector3d const window = state.project(point);
        // Centred viewport coordinates, y down.
        points.emplace_back(window.x() - x0 - width / 2 + 0.5, h - (window.y() - y0) - height / 2 + 0.5, 0.0);
    }
    // Not null here, because cutVolume has already checked the same frame.
    SharedImage* frame = image.get(-1);
    // The selection is the result; the mask the user gave the frame stays.
    std::shared_ptr<Mask> const previousMask = frame->mask();
    cropping.addSelectionMask(Spline(points), state, VolumeFreeformCroppingAlgorithm::Outside);
    frame->setMask(previousMask);
    return cropping.takeSelection();
}

}  // namespace

std::unique_ptr<SharedImageSet> cutVolume(SharedImageSet const& image, GlView const& view,
                                          Spline const& outline) {
    SharedImage const* frame = image.get(-1);
    if (!frame) return nullptr;
    if (frame->descriptor().slices <= 1) return cutImage(*frame, outline);
    return cutVolumeAlongView(image, view, outline);
}

FreeformSelector::FreeformSelector(DisplayWidgetMultiAdapter display)
    : m_display(std::move(display)), m_interactive(nullptr, &m_manipulator, false) {
    m_manipulator.setCallback(
        [this](bool leftHeld, bool rightHeld, Eigen::Vector3d point, GlView const& view) {
            return handleLasso(leftHeld, rightHeld, point, view);
        });
    // The last point is joined to the first, so the user need not return to the start.
    m_outline.setClosed(true);
    m_outline.setLabelVisible(false);
    m_outline.setEditable(false);
}

FreeformSelector::~FreeformSelector() {
    disable();
}

void FreeformSelector::enable() {
    // Without this test a second call would add the same objects to the views again.
    if (m_enabled) return;
    m_enabled = true;
    for (InteractiveViewAdapter const& view : m_display.views(0)) {
        view.addObject(&m_interactive);
        if (GlView* glView = view.view()) glView->addObject(&m_outline);
    }
    m_display.update();
}

void FreeformSelector::disable() {
    if (!m_enabled) return;
    // The points and m_cutting are kept, so after the next enable() the outline goes on where it
    // stopped, without a second cutStarted.
    m_enabled = false;
    for (InteractiveViewAdapter const& view : m_display.views(0)) {
        view.removeObject(&m_interactive);
        if (GlView* glView = view.view()) glView->removeObject(&m_outline);
    }
    m_display.update();
}

bool FreeformSelector::handleLasso(bool leftHeld, bool /*rightHeld*/, Eigen::Vector3d const& point,
                                   GlView const& view) {
    if (!m_enabled || !m_image) return false;
    if (leftHeld) {
        // Comes before cutStarted, so its receivers already find selectedVolume() null.
        clearSelectedVolume();
        if (!m_cutting) {
            m_cutting = true;
            cutStarted.emitSignal();
        }
        std::vector<Eigen::Vector3d> points = m_outline.points();
        points.push_back(point);
        m_outline.setPoints(points);
        return true;
    }
    if (!m_cutting) return false;
    // The result, the outline and m_cutting are settled before cutFinished, so its receivers can
    // read selectedVolume() and find isCutting() false. The signal also comes when cutVolume gave
    // null, so they must test the pointer.
    m_selectedVolume = cutVolume(*m_image, view, m_outline.spline());
    m_outline.setPoints({});
    m_cutting = false;
    cutFinished.emitSignal();
    return true;
}

}  // namespace Kalvenor::Seg
