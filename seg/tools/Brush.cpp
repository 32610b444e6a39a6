/*
 * Connects view mouse events to the label painter. Each constructor ends in init(), which ties the
 * outline and circle to the painter's signals and builds one view object whose handler forwards to
 * handleStroke(). enable() puts that object and the chosen previews into the views and disable()
 * takes them out; in between, handleStroke() turns each event into a hover preview or a painted
 * segment. The last position and normal link one event to the next, and m_painting tells a running
 * stroke from a hover. The circle, outline and view object belong to the brush while views hold
 * raw pointers to them, so the destructor calls disable() first.
 */
#include "seg/tools/Brush.h"

#include "host/data/image/SharedImageSet.h"
#include "host/gui/input/EventResult.h"
#include "host/gui/input/TypedViewObject.h"
#include "host/gui/input/View.h"
#include "host/gui/views/GlCurvedView.h"
#include "host/gui/views/GlSliceRendererImage.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/widgets/DisplayWidgetMultiAdapter.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/LambdaEventHandler.h"
#include "seg/tools/ViewUtils.h"

namespace Kalvenor::Seg {

namespace {

/// What the brush's view object carries: draws nothing, never hides the handler's events.
class DummyGlObject : public GlObject {
public:
    void draw(GlView const&) override {}
    Geometry::AlignedBox bounds() const override { return {}; }
    bool visible() const override { return true; }
    std::string typeName() const override { return ""; }
};

using BrushViewObject = GUI::TypedViewObject<DummyGlObject, LambdaEventHandler>;

// A null view gives false, because dynamic_cast of a null pointer yields null. enable(), disable()
// and showPreview() rely on this when a view has no GL view.
bool isSliceView(GlView const* view) {
    return dynamic_cast<GlSliceView const*>(view) != nullptr;
}

bool isCurvedView(GlView const* view) {
    return dynamic_cast<GlCurvedView const*>(view) != nullptr;
}

}  // namespace

Brush::Brush(LabelPainter& painter, DisplayWidgetMultiAdapter display)
    : m_display(std::make_unique<DisplayWidgetMultiAdapter>(std::move(display))), m_painter(painter) {
    init();
}

Brush::Brush(LabelPainter& painter, std::vector<GUI::View*> const& views)
    : m_views(views), m_painter(painter) {
    init();
}

Brush::~Brush() {
    disable();
}

void Brush::init() {
    m_isolines.setThicknessPx(8.0);
    m_circle.setEditable(false);
    m_circle.setLabelVisible(false);
    m_circle.setLineWidth(2.0f);
    // Only a starting placement: handleStroke() hands the circle to showCircleOnView() with the
    // point of each event it handles.
    m_circle.setCenter(Eigen::Vector3d::Zero());
    m_circle.setAxes(Eigen::Vector3d::UnitZ(), Eigen::Vector3d::UnitY());
    m_circle.setRadius(5.0);

    // The outline always shows the painter's current stencil and lets go of it before it dies.
    m_isolines.setLabelMap(m_painter.stencil());
    m_painter.stencilAboutToReset.connect(this, [this] { m_isolines.setLabelMap(nullptr); });
    m_painter.stencilReset.connect(this, [this] { m_isolines.setLabelMap(m_painter.stencil()); });
    m_painter.settingsChanged.connect(this, [this] { m_circle.setRadius(m_painter.radiusMM()); });

    auto handler = std::make_unique<LambdaEventHandler>(
        [this](bool leftHeld, bool rightHeld, Eigen::Vector3d point, GlView const& view) {
            return handleStroke(leftHeld, rightHeld, point, view);
        });
    m_viewObject = std::make_unique<BrushViewObject>(std::make_unique<DummyGlObject>(), std::move(handler));
}

void Brush::refresh() const {
    if (m_display) m_display->update();
}

// A set m_display selects display mode; otherwise the stored list is returned whole and
// dataViewsOnly has no effect. Adapters without a GUI view are dropped, so display mode yields no
// null entries, while a given list may hold some, hence the null checks in the callers.
std::vector<GUI::View*> Brush::views(bool dataViewsOnly) const {
    if (!m_display) return m_views;
    SharedImageSet const* input = m_painter.inputImage();
    std::vector<InteractiveViewAdapter> const adapters =
        dataViewsOnly && input ? m_display->dataViews(input, 0) : m_display->views(0);
    std::vector<GUI::View*> views;
    for (InteractiveViewAdapter const& adapter : adapters)
        if (GUI::View* view = adapter.guiView()) views.push_back(view);
    return views;
}

void Brush::enable() {
    if (m_enabled) return;
    m_enabled = true;
    for (GUI::View* view : views(true)) {
        GlView* glView = view ? view->glView() : nullptr;
        if (isSliceView(glView)) {
            view->addViewObject(m_viewObject.get());
            if (m_showCircle) glView->addObject(&m_circle);
            if (m_showIsolines) glView->addObject(&m_isolines);
        } else if (isCurvedView(glView)) {
            view->addViewObject(m_viewObject.get());
        }
    }
    refresh();
}

// Goes through all views, not just those showing the input, since the painter's input or the
// display's views may have changed after enable(). Forgetting the last position keeps a stroke
// that resumes after enabling again from being joined to a point from before.
void Brush::disable() {
    if (!m_enabled) return;
    m_lastPosition.reset();
    m_lastNormal.reset();
    m_enabled = false;
    for (GUI::View* view : views(false)) {
        GlView* glView = view ? view->glView() : nullptr;
        if (!isSliceView(glView) && !isCurvedView(glView)) continue;
        view->removeViewObject(m_viewObject.get());
        // Removing what a view does not hold is harmless, so previews switched while enabled
        // cannot leave objects behind.
        glView->removeObject(&m_circle);
        glView->removeObject(&m_isolines);
    }
    refresh();
}

void Brush::setLabel(int label) {
    m_painter.setLabel(label);
    refresh();
}

void Brush::setRadiusMM(float radius) {
    m_painter.setRadiusMM(radius);
    refresh();
}

void Brush::setAdaptiveness(float adaptiveness) {
    m_painter.setAdaptiveness(adaptiveness);
    refresh();
}

void Brush::setFilter(bool filter) {
    m_painter.setFilter(filter);
    refresh();
}

void Brush::setShowCirclePreview(bool show) {
    m_showCircle = show;
    showPreview(m_circle, show);
}

void Brush::setShowIsolinePreview(bool show) {
    m_showIsolines = show;
    showPreview(m_isolines, show);
}

// While the brush is disabled this changes no view; the setters have already stored the flag, and
// enable() reads it.
void Brush::showPreview(GlObject& preview, bool show) {
    // Shown only where the input is, hidden everywhere.
    if (m_enabled)
        for (GUI::View* view : views(show))
            if (GlView* glView = view ? view->glView() : nullptr; isSliceView(glView))
                show ? glView->addObject(&preview) : glView->removeObject(&preview);
    refresh();
}

void Brush::setPreviewColor(Eigen::Vector4d const& rgba) {
    m_circle.setColor(rgba.head<3>());
    m_isolines.setColors({rgba.cast<float>()});
}

void Brush::updateIsolinePreview() {
    if (!m_enabled || !m_showIsolines) return;
    // Equal end points make a single dot, and the fourth argument asks for a preview, where
    // handleStroke() passes false to paint for real.
    if (m_lastPosition && !m_painter.paint(*m_lastPosition, *m_lastPosition, false, true, m_lastNormal))
        m_painter.clearStencil();  // no stale outline
    refresh();
}

GUI::EventResult Brush::handleStroke(bool leftHeld, bool rightHeld, Eigen::Vector3d const& point,
                                     GlView const& view) {
    if (!m_enabled) return {};

    std::optional<Eigen::Vector3d> normal;
    bool ignoreMatrix = false;
    if (auto const* sliceView = dynamic_cast<GlSliceView const*>(&view)) {
        // The third column of the slice matrix is the slice normal. It stays empty in curved views
        // or with 2D painting off, and the painter then gets no plane to keep to.
        if (m_paintIn2D) normal = sliceView->glSlice().slice().matrix().block<3, 1>(0, 2);
        for (GlObject* renderer : sliceView->glSlice().activeRenderers())
            if (auto const* image = dynamic_cast<GlSliceRendererImage const*>(renderer)) {
                ignoreMatrix = image->ignoreMatrix();
                break;
            }
    }
    // Must precede both the preview and the paint call below, so that they use the setting of the
    // view this event came from. The first active image renderer decides; without one it is false.
    m_painter.setIgnoreMatrix(ignoreMatrix);
    showCircleOnView(m_circle, view, point);
    refresh();

    if (!leftHeld && !rightHeld) {  // hovering
        // Stored before updateIsolinePreview(), which reads both members.
        m_lastPosition = point;
        m_lastNormal = normal;
        updateIsolinePreview();
        if (!m_painting) return {};
        // Emitted while m_painting is still true, so isPainting() returns true inside a listener.
        // The button-less event adds no segment: the stroke ends at the last point with a button
        // held.
        strokeFinished.emitSignal();
        m_painting = false;
        return GUI::EventResult::consumed();
    }

    // A stroke: a dot at the press, then segments from the previous event's point.
    Eigen::Vector3d from = point;
    if (!m_painting) {
        m_painting = true;
        strokeStarted.emitSignal();
    } else {
        // For a press at A and moves to B and C, the painted segments are A-A, A-B and B-C. The
        // fallback to the current point applies when disable() cleared the position in mid-stroke.
        from = m_lastPosition.value_or(point);
    }
    if (m_painter.paint(from, point, rightHeld, false, normal)) {
        segmentPainted.emitSignal(!rightHeld);
        if (m_display) {
            if (m_linkViews) centerSliceViewsAt(*m_display, point, &view, false, m_painter.inputImage());
            refresh();
        }
    } else {
        m_painter.clearStencil();
    }
    // Updated even when nothing was painted, so the next segment starts here and does not bridge
    // back over the failed one.
    m_lastPosition = point;
    m_lastNormal = normal;
    return GUI::EventResult::consumed();
}

}  // namespace Kalvenor::Seg
