#include "seg/tools/ViewUtils.h"

#include <cmath>
#include <memory>
#include <vector>

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/input/Animations.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/GlVolumeView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"

namespace Kalvenor::Seg {

namespace {

/// The slice view behind a view adapter, or null (also for the display's 2D views).
GlSliceView* linkedSliceView(InteractiveViewAdapter const& adapter) {
    if (dynamic_cast<ImageView2D*>(adapter.interactiveView())) return nullptr;
    return dynamic_cast<GlSliceView*>(adapter.view());
}

bool isLeftOut(InteractiveViewAdapter const& adapter, void const* leftOut) {
    if (!leftOut) return false;
    if (static_cast<void const*>(adapter.guiView()) == leftOut) return true;
    if (static_cast<void const*>(adapter.view()) == leftOut) return true;
    for (InteractiveObject* interaction : adapter.interactions())
        if (static_cast<void const*>(interaction) == leftOut) return true;
    return false;
}

}  // namespace

Eigen::Vector3d worldPointAt(GlView const& view, Eigen::Vector2d const& viewportPosition) {
    if (auto const* curved = dynamic_cast<GlCurvedView const*>(&view))
        return curved->panoramaCoordToWorldCoords(curved->viewportToPanoramaCoord(viewportPosition));
    Eigen::Vector3d const point =
        view.viewState().unproject(Eigen::Vector3d(viewportPosition.x(), viewportPosition.y(), 0.5));
    auto const* sliceView = dynamic_cast<GlSliceView const*>(&view);
    if (!sliceView) return point;
    // The point on the plane as shown, the centre of one slice of voxels: a stroke edits the slice
    // the user sees, also when the view's plane lies between two slices.
    Slice const shown = sliceView->glSlice().shownSlice();
    return point + (shown.center() - point).dot(shown.normal()) * shown.normal();
}

std::optional<Eigen::Vector3d> getPixelCoordinatesAt(SharedImage const& image, GlView const& view,
                                                     Eigen::Vector3d const& worldPoint) {
    Eigen::Vector3d point = worldPoint;
    if (auto const* volumeView = dynamic_cast<GlVolumeView const*>(&view)) {
        GL::ViewState const state = volumeView->viewState();
        Eigen::Vector3d const window = state.project(worldPoint);
        Eigen::Vector2i const pixel(int(window.x() - state.x()), int(window.y() - state.y()));
        std::optional<Eigen::Vector3d> const hit = volumeView->firstHitpointLocation(pixel, 5);
        if (!hit) return std::nullopt;
        Eigen::Vector3d direction = *hit - worldPoint;
        if (direction.squaredNorm() > 0.0) direction.normalize();
        point = *hit + direction;
    }
    return image.worldToPixel(point) + Eigen::Vector3d::Constant(0.5);
}

std::optional<unsigned char> getValueAt(SharedImage const& image, GlView const& view,
                                        Eigen::Vector3d const& worldPoint) {
    std::optional<Eigen::Vector3d> const coordinates = getPixelCoordinatesAt(image, view, worldPoint);
    if (!coordinates || !coordinates->allFinite()) return std::nullopt;
    auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(image.mem());
    if (!labels) return std::nullopt;
    ImageDescriptor const& descriptor = labels->descriptor();
    // Rounded down, so that points left of (or below) the first pixel do not read it.
    Eigen::Vector3d const index = coordinates->array().floor();
    Eigen::Vector3d const size = descriptor.dimensions().cast<double>();
    if ((index.array() < 0.0).any() || (index.array() >= size.array()).any() || descriptor.channels < 1)
        return std::nullopt;
    return labels->value(int(index.x()), int(index.y()), int(index.z()), 0);
}

void showCircleOnView(GlCircle& circle, GlView const& view, Eigen::Vector3d const& centre) {
    double const radius = circle.radius();
    circle.setCenter(centre);
    auto const [alongX, alongY] = view.viewState().unprojectPixelIncrement(centre);
    circle.setAxes(alongX, alongY);
    circle.setRadius(radius);
}

void centerSliceViewsAt(DisplayWidgetMultiAdapter display, Eigen::Vector3d const& target, void const* leftOut,
                        bool animate, Data const* data) {
    struct Record {
        InteractiveViewAdapter view;  // may go away while the animation runs
        Eigen::Vector3d start;
    };
    std::vector<Record> records;
    for (InteractiveViewAdapter const& adapter : data ? display.dataViews(data, 0) : display.views(0)) {
        if (isLeftOut(adapter, leftOut)) continue;
        if (GlSliceView* sliceView = linkedSliceView(adapter))
            records.push_back({adapter, sliceView->glSlice().slice().center()});
    }

    Animations::UniqueId const id(display.display(), "");
    Animations::cancelAnimation(id);
    Animations::ScopedEnabler const enabler(animate);
    // A slice view is framed on its plane's centre: the centre moves along the plane's normal only,
    // so that the plane comes to pass through the target while the view keeps its framing (moving
    // the centre within the plane would pan the view away from the image).
    auto step = [records, display, target](double progress) {
        for (Record const& record : records) {
            GlSliceView* sliceView = linkedSliceView(record.view);
            if (!sliceView) continue;
            Slice slice = sliceView->glSlice().slice();
            Eigen::Vector3d const normal = slice.normal();
            slice.setCenter(record.start + progress * (target - record.start).dot(normal) * normal);
            sliceView->glSlice().setSlice(slice);
        }
        display.update();
    };
    Animations::runAnimation(std::make_shared<Animations::Animation>(step), id);
}

std::optional<Eigen::Vector3d> getIntersection(DisplayWidgetMultiAdapter display) {
    std::vector<Slice> slices;
    for (InteractiveViewAdapter const& adapter : display.views(0))
        if (GlSliceView* sliceView = linkedSliceView(adapter)) slices.push_back(sliceView->glSlice().slice());
    if (slices.size() < 3) return std::nullopt;
    Eigen::Vector3d linePoint, lineDirection, point;
    double parameter = 0.0;
    if (!slices[0].intersect(slices[1], linePoint, lineDirection, false)) return std::nullopt;
    if (!slices[2].intersect(linePoint, lineDirection, point, parameter)) return std::nullopt;
    return point;
}

}  // namespace Kalvenor::Seg
