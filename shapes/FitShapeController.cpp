/*
 * Shows the fitted structure in the first 2D view and gives each of its markers a slider. After a
 * successful run, onCompute() discards the old display and rebuilds markers, axes, contours and,
 * for an ellipse, the arc; from then on slider moves go to onSliderMove(), which asks the
 * algorithm's current structure for the marker's new points. The controller owns the drawables
 * while the view is handed raw pointers, so each object is taken out of the view before it is
 * destroyed. Markers and sliders are matched purely by their index in m_markers.
 */
#include "shapes/FitShapeController.h"

#include <QBoxLayout>
#include <QSlider>

#include "host/data/geometry/Ellipse2D.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/program/FixedFunctionPipeline.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/drawables/GlLine.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "shapes/FitShapeAlgorithm.h"

namespace Kalvenor {

namespace {

Eigen::Vector3d const kMarkerColour(0.0, 0.6, 0.756);
Eigen::Vector3d const kAxisColour(0.992, 0.847, 0.207);
Eigen::Vector3d const kContourColour(0.898, 0.223, 0.207);

/// The arc of an ellipse between two eccentric angles, as a line strip of 361 vertices in one
/// colour. The vertices are computed and uploaded anew at every draw.
class GlEllipseSection : public GlObject {
public:
    // The ellipse is copied, so the arc can still be drawn after the algorithm has replaced the
    // structure it came from.
    GlEllipseSection(Geometry::Ellipse2D const& ellipse, float from, float to)
        : m_ellipse(ellipse), m_from(from), m_to(to) {}

    void draw(GlView const& view) override {
        if (!visible()) return;
        GL::StateGuard guard(GL::StateGuard::Program | GL::StateGuard::Depth);
        GL::Blending blending(GL::Blending::AlphaBlending);
        // The GL objects are created on the first draw, so constructing the arc makes no GL calls.
        if (!m_pipeline) m_pipeline = std::make_unique<GL::FixedFunctionPipeline>();
        if (!m_pipeline->enable(view.projectionMatrix(), view.viewMatrix(), 1, false)) return;
        m_pipeline->setModelMatrix(matrix());
        m_pipeline->setDefaultColor(m_colour.cast<float>());
        m_pipeline->setLineWidth(m_lineWidth);
        if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>(35044 /* GL_STATIC_DRAW */);
        std::vector<Eigen::Vector3f> vertices;
        vertices.reserve(kVertices);
        for (Eigen::Vector3d const& point : points()) vertices.push_back(point.cast<float>());
        m_vertices->setData(vertices);
        m_vertices->draw(GL::Primitive::LineStrip);
        m_pipeline->disable();
    }

    /// The box of the drawn points in the object's own coordinates.
    Geometry::AlignedBox bounds() const override {
        Geometry::AlignedBox box;
        for (Eigen::Vector3d const& point : points()) box.extend(point);
        return box;
    }

    std::string typeName() const override { return "GlEllipseSection"; }

private:
    // 361 vertices bound 360 segments, with both end angles included.
    static constexpr int kVertices = 361;

    std::vector<Eigen::Vector3d> points() const {
        std::vector<Eigen::Vector3d> points;
        points.reserve(kVertices);
        float const span = m_to - m_from;
        for (int i = 0; i < kVertices; ++i) {
            // Steps evenly in angle, not in arc length. From 0 to 3.6, vertex 0 lies at 0, vertex
            // 180 at 1.8 and vertex 360 at 3.6.
            auto const s = float(m_from + (i / 360.0) * span);
            Eigen::Vector2d const point = m_ellipse.getPoint(s);
            // Rounding to float here makes bounds() cover exactly the coordinates that draw()
            // uploads.
            points.emplace_back(float(point.x()), float(point.y()), 0.0f);
        }
        return points;
    }

    Geometry::Ellipse2D m_ellipse;
    float m_from;
    float m_to;
    Eigen::Vector4d m_colour{0.992, 0.847, 0.207, 1.0};
    float m_lineWidth = 2.0f;
    std::unique_ptr<GL::FixedFunctionPipeline> m_pipeline;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
};

}  // namespace

// Takes over the line but not the slider: destroying a MarkerSlider leaves the widget alive, and
// clearDisplay() deletes it explicitly.
FitShapeController::MarkerSlider::MarkerSlider(QSlider* slider, std::unique_ptr<GlLine>&& line, bool inverted)
    : slider(slider), inverted(inverted), line(std::move(line)) {}
FitShapeController::MarkerSlider::MarkerSlider(MarkerSlider&&) noexcept = default;
FitShapeController::MarkerSlider& FitShapeController::MarkerSlider::operator=(MarkerSlider&&) noexcept =
    default;
FitShapeController::MarkerSlider::~MarkerSlider() = default;

void FitShapeController::MarkerSlider::setVisible(bool visible) const {
    // The line is null once the marker has been moved from; the slider is then left alone too.
    if (!line) return;
    line->setVisible(visible);
    slider->setVisible(visible);
}

bool FitShapeController::MarkerSlider::visible() const {
    return line && line->visible();
}

FitShapeController::FitShapeController(FitShapeAlgorithm* algorithm)
    : DefaultAlgorithmController(algorithm, QString(), false, false), m_algorithm(algorithm) {}

FitShapeController::~FitShapeController() {
    // The sliders' connections capture this controller and the view was given the drawables'
    // addresses, so both must go before the members are destroyed.
    clearDisplay();
}

// Null while there is no display or no 2D view. show() and hide() then do nothing, and the
// drawables are still kept in their members.
GlView* FitShapeController::view2D() const {
    DisplayWidgetMulti* display = displayWidget();
    ImageView2D* view = display ? display->view2D(0) : nullptr;
    return view ? view->glView() : nullptr;
}

void FitShapeController::show(GlObject* object) const {
    if (GlView* view = view2D()) view->addObject(object);
}

void FitShapeController::hide(GlObject* object) const {
    if (GlView* view = view2D()) view->removeObject(object);
}

void FitShapeController::repaint() const {
    if (DisplayWidgetMulti* display = displayWidget()) display->update();
}

void FitShapeController::onCompute() {
    DefaultAlgorithmController::onCompute();
    // After a run with a non-zero status the existing drawing and sliders stay as they are.
    if (!m_algorithm || m_algorithm->status() != 0) return;
    // Must come before the loops below: they address the new entries by the structure's own index
    // i, which matches only if the lists start empty.
    clearDisplay();
    Seg::SegmentedStructure const* structure = m_algorithm->structure();
    if (!structure) return;
    for (int i = 0; i < structure->numMarkers(); ++i) {
        addMarkers(kMarkerColour, false);
        // A new slider already holds 0, so setting it emits nothing: place the marker directly.
        m_markers[std::size_t(i)].slider->setValue(0);
        onSliderMove(i, 0);
    }
    for (int i = 0; i < structure->numAxes(); ++i) {
        addAxis(kAxisColour, true);
        // The points are fetched once here; axes and contours do not depend on the sliders.
        Seg::PointPair const axis = structure->axis(i);
        m_axes[std::size_t(i)]->setPoints({axis.first, axis.second});
    }
    for (int i = 0; i < structure->numContours(); ++i) {
        addContour(kContourColour, true);
        m_contours[std::size_t(i)]->setPoints(structure->contour(i));
    }
    if (m_algorithm->shapeType.value() == FitShapeAlgorithm::EllipseSection) {
        // The reference shape is reachable only through the ellipse class, so the cast checks the
        // structure's actual type as well as the chosen parameter.
        if (auto const* section = dynamic_cast<Seg::SegmentedEllipseStructure const*>(structure)) {
            Seg::EllipseReferenceShape const& reference = section->reference();
            m_ellipseSection = std::make_unique<GlEllipseSection>(
                reference.ellipse(), float(reference.lowerBound(0)), float(reference.upperBound(0)));
            show(m_ellipseSection.get());
        }
    }
    repaint();
}

// Runs before each rebuild and on destruction. It works in two steps: everything is first taken
// out of the view and the layout, and only then do the lists release the drawables. With nothing
// shown it has no effect.
void FitShapeController::clearDisplay() {
    if (m_ellipseSection) hide(m_ellipseSection.get());
    for (auto const& contour : m_contours) hide(contour.get());
    for (auto const& axis : m_axes) hide(axis.get());
    for (MarkerSlider& marker : m_markers) {
        layout()->removeWidget(marker.slider);
        // Deleting the slider also ends its connection, so no later signal can arrive with an
        // index into the cleared list.
        delete marker.slider;
        marker.slider = nullptr;
        hide(marker.line.get());
    }
    m_ellipseSection.reset();
    m_contours.clear();
    m_axes.clear();
    m_markers.clear();
}

void FitShapeController::addMarkers(Eigen::Vector3d const& colour, bool inverted) {
    // Taken before the new marker is appended, so it equals the position the marker will have. It
    // stays right because markers are only appended or cleared all together.
    int const index = int(m_markers.size());
    auto* slider = new QSlider(Qt::Horizontal);
    // The range gives steps of 0.001 over -1 to 1 once onSliderMove() has divided by 1000. It
    // includes the slider's initial 0, so setting it does not move the value.
    slider->setRange(-1000, 1000);
    slider->setVisible(true);
    // The slider is also the connection's context object, which ties the lambda's lifetime to the
    // widget.
    connect(slider, &QSlider::valueChanged, slider, [this, index](int value) { onSliderMove(index, value); });
    layout()->addWidget(slider);
    auto line = std::make_unique<GlLine>();
    line->setColor(colour);
    line->setPointColor(colour);
    line->setLabelColor(colour);
    show(line.get());
    m_markers.emplace_back(slider, std::move(line), inverted);
}

void FitShapeController::addAxis(Eigen::Vector3d const& colour, bool flag) {
    auto line = std::make_unique<GlLine>();
    line->setColor(colour);
    line->setVisible(true);
    line->setLabelColor(colour);
    (void)flag;
    show(line.get());
    m_axes.push_back(std::move(line));
}

void FitShapeController::addContour(Eigen::Vector3d const& colour, bool closed) {
    auto spline = std::make_unique<GlSpline>();
    spline->setClosed(closed);
    // The contour's points only define the curve, so neither control points nor point marks are
    // displayed.
    spline->setShowControlPoints(false);
    spline->setPointSize(0.0f);
    spline->setColor(colour);
    spline->setLabelColor(colour);
    show(spline.get());
    m_contours.push_back(std::move(spline));
}

// Reached both from slider signals and directly from onCompute(). The structure is looked up anew
// at each call, so no pointer to a replaced one is kept.
void FitShapeController::onSliderMove(int index, int value) {
    if (index < 0 || index >= int(m_markers.size()) || !m_algorithm || !m_algorithm->structure()) return;
    MarkerSlider const& marker = m_markers[std::size_t(index)];
    // The host's 2D view is never flipped, so an inverted marker always counts the other way.
    if (marker.inverted) value = -value;
    // Slider value 250 asks for position 0.25, or -0.25 on an inverted marker. Only the line's
    // points change; the structure itself is const and is not refitted.
    Seg::PointPair const points = m_algorithm->structure()->markers(index, value / 1000.0);
    marker.line->setPoints({points.first, points.second});
    repaint();
}

}  // namespace Kalvenor
