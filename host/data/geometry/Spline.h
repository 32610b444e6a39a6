#pragma once

#include <Eigen/Core>
#include <array>
#include <memory>
#include <vector>

namespace Kalvenor {

/// A smooth curve through control points: a centripetal Catmull-Rom spline, which passes through
/// every control point in order, has no cusps or self-loops inside a span, and keeps close to the
/// polygon of its points.
///
/// The curve parameter runs from 0 at the first point to 1 at the last point (back at the first
/// point when the spline is closed); every span between neighbouring points takes an equal share of
/// it. Lengths are arc lengths in the units of the points. The spline does not care about the frame
/// of its points: callers keep world or centred image coordinates as they need, and
/// `convertToLabelMap` reads them in the centred image frame.
///
/// Const operations do not change the object, so one spline may be read from several threads.
class Spline {
public:
    Spline();
    explicit Spline(std::vector<Eigen::Vector3d> points, bool closed = false);
    ~Spline();
    Spline(Spline const&);
    Spline(Spline&&) noexcept;
    Spline& operator=(Spline const&);
    Spline& operator=(Spline&&) noexcept;

    /// The control points, in order.
    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> points);
    /// Inserts the point before `index`; -1 (or any index outside 0..size) appends it.
    void addPoint(Eigen::Vector3d const& point, int index = -1);
    int numberOfPoints() const { return int(m_points.size()); }

    /// A closed spline has one more span, from the last point back to the first, and its tangents
    /// run on across that join.
    bool isClosed() const { return m_closed; }
    void setClosed(bool closed);

    /// Spans between neighbouring control points (0 with fewer than two points).
    int numberOfSpans() const { return int(m_spans.size()); }

    /// The point at curve parameter t (clamped to [0, 1]); the single control point of a
    /// one-point spline, the origin of an empty one.
    Eigen::Vector3d evaluate(double t) const;
    void evaluate(double t, Eigen::Vector3d& point) const { point = evaluate(t); }

    /// Arc length between two curve parameters (each clamped to [0, 1], order does not matter).
    double getCurveLength(double from = 0.0, double to = 1.0) const;
    /// The curve parameter at this arc length from the start, found to within `tolerance` of the
    /// length; lengths outside [0, total length] give 0 or 1.
    double arcLengthToSplineCoord(double arcLength, double tolerance = 1e-10) const;

    /// Replaces `samples` by n points equally spaced in arc length from the start of the curve to
    /// its end, both included (one sample: the start). `tolerance` bounds the arc-length error of
    /// each sample. Nothing for n < 1 or an empty spline.
    void getUniformSamples(int n, std::vector<Eigen::Vector3d>& samples, double tolerance = 1e-10) const;

    /// A closed spline with fewer control points that follows this one's points (typically a traced
    /// outline whose last point may repeat its first). Every `skipFactor`-th point (at least every
    /// one) becomes a control point; with `refine`, skipped points that lie farther from the new
    /// curve than half the outline's mean point spacing are added back as control points until none
    /// does. Nothing when fewer than three distinct control points would remain.
    std::unique_ptr<Spline> getApproximateClosedSpline(int skipFactor, bool refine) const;

    /// Rasterises the closed curve through the points (closed whatever `isClosed` says; a last point
    /// equal to the first is not repeated) into the first slice of an 8-bit image: every one of the
    /// width x height pixels receives `inside` when its centre lies inside the curve and `outside`
    /// otherwise. The points are read in the centred image frame in the units of `spacing`: the
    /// centre of pixel (i, j) is at ((i - (width - 1) / 2) sx, (j - (height - 1) / 2) sy) and z is
    /// ignored. With `polyline` the points are joined by straight lines, otherwise by this spline.
    /// A point is inside when the curve winds around it (non-zero winding), so loops that a
    /// freehand outline draws over itself stay inside; fewer than three points enclose nothing.
    /// False, with a log line and nothing written, for a null buffer, a size below 1 or a spacing
    /// that is not positive and finite; non-finite points enclose nothing.
    bool convertToLabelMap(unsigned char* data, int width, int height, Eigen::Vector3d const& spacing,
                           unsigned char inside, unsigned char outside, bool polyline) const;

    /// The curve as a polyline: the start of every span followed by `samplesPerSpan` - 1 points
    /// inside it, then the end point (for a closed spline the end repeats the start). The control
    /// point alone for one point.
    std::vector<Eigen::Vector3d> polyline(int samplesPerSpan) const;

private:
    /// One span as a cubic a + b u + c u^2 + d u^3 over u in [0, 1], with its arc length.
    struct Span {
        std::array<Eigen::Vector3d, 4> coefficients;
        double length = 0.0;
    };

    /// Rebuilds the spans and the cumulative lengths after a change of the points or the closure.
    void update();
    Eigen::Vector3d neighbour(int index) const;
    Eigen::Vector3d spanPoint(int span, double u) const;
    Eigen::Vector3d spanDerivative(int span, double u) const;
    /// Arc length of one span from 0 to u.
    double spanLength(int span, double u) const;
    /// Span index and local parameter of a curve parameter.
    std::pair<int, double> locate(double t) const;
    /// Solves spanLength(span, u) = length for u.
    double spanParameterAt(int span, double length, double tolerance) const;

    std::vector<Eigen::Vector3d> m_points;
    bool m_closed = false;
    std::vector<Span> m_spans;
    /// Arc length from the start to the start of span i; one more entry than spans.
    std::vector<double> m_cumulative;
};

}  // namespace Kalvenor
