/*
 * Interpolates 3D points with a Catmull-Rom curve held as one cubic per span, and measures,
 * resamples, thins and rasterises it. The setters that change the points or the closed flag
 * rebuild the derived state through update(): coefficients first, then span lengths and their
 * running sum. Queries map a curve coordinate in [0, 1] to a span and a local u, each span taking
 * an equal share whatever its length. Arc-length queries search the running sum for the span and
 * then solve for u inside it. Thinning and rasterising build temporary closed splines from the
 * cleaned outline.
 */
#include "host/data/geometry/Spline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Data.Geometry";

/// Centripetal parameterisation: knot intervals grow with the square root of the chord length.
constexpr double kAlpha = 0.5;

/// Five-point Gauss-Legendre rule on [-1, 1].
constexpr std::array<double, 5> kGaussNodes = {-0.9061798459386640, -0.5384693101056831, 0.0,
                                               0.5384693101056831, 0.9061798459386640};
// Paired with the nodes by index. The weights add up to 2, the width of [-1, 1], which is why
// spanLength() scales by half the piece width.
constexpr std::array<double, 5> kGaussWeights = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889,
                                                 0.4786286704993665, 0.2369268850561891};
/// Sub-intervals per span for the length integral; the speed of a cubic is smooth enough that this
/// keeps lengths far below the tolerances callers ask for.
constexpr int kLengthPieces = 8;

/// Samples per span when a curve is checked against the points it approximates.
constexpr int kDeviationSamples = 32;
/// Upper bound on the polygon a rasterised curve becomes, so that a few wild points cannot make
/// the rasteriser allocate without limit.
constexpr std::size_t kMaxRasterVertices = 4'000'000;

bool allFinite(std::vector<Eigen::Vector3d> const& points) {
    return std::all_of(points.begin(), points.end(), [](Eigen::Vector3d const& p) { return p.allFinite(); });
}

/// The points of a closed outline without consecutive repeats and without a last point that
/// repeats the first.
std::vector<Eigen::Vector3d> distinctClosedPoints(std::vector<Eigen::Vector3d> const& points) {
    std::vector<Eigen::Vector3d> result;
    result.reserve(points.size());
    for (Eigen::Vector3d const& p : points)
        if (result.empty() || p != result.back()) result.push_back(p);
    while (result.size() > 1 && result.back() == result.front()) result.pop_back();
    return result;
}

double pointSegmentDistance(Eigen::Vector3d const& p, Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
    Eigen::Vector3d const ab = b - a;
    double const lengthSquared = ab.squaredNorm();
    // Clamping s picks the nearer end for points beyond the segment: from (0, 0) to (10, 0) the
    // point (13, 4) gives s = 1.3, clamped to 1, and the distance 5. A segment of zero length
    // measures to a.
    double const s = lengthSquared > 0.0 ? std::clamp((p - a).dot(ab) / lengthSquared, 0.0, 1.0) : 0.0;
    return (a + s * ab - p).norm();
}

double distanceToPolyline(Eigen::Vector3d const& p, std::vector<Eigen::Vector3d> const& line) {
    // An empty line leaves this at infinity; a single point has no segment and is handled after
    // the loop.
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
        best = std::min(best, pointSegmentDistance(p, line[i], line[i + 1]));
    if (line.size() == 1) best = (p - line.front()).norm();
    return best;
}

/// Row crossings of one scan line: position along the row and winding direction.
using Crossings = std::vector<std::pair<double, int>>;

/// Fills a w x h buffer from a closed polygon given in pixel coordinates (pixel centres at
/// integers) with the non-zero winding rule.
void fillPolygon(std::vector<Eigen::Vector2d> const& polygon, unsigned char* data, int width, int height,
                 unsigned char inside) {
    std::vector<Crossings> rows(std::size_t(height), Crossings{});
    std::size_t const n = polygon.size();
    for (std::size_t k = 0; k < n; ++k) {
        Eigen::Vector2d const& a = polygon[k];
        Eigen::Vector2d const& b = polygon[(k + 1) % n];
        if (a.y() == b.y()) continue;
        // Half-open in y, so a vertex shared by two edges is counted once.
        double const yLow = std::min(a.y(), b.y());
        double const yHigh = std::max(a.y(), b.y());
        double const first = std::max(std::ceil(yLow), 0.0);
        // An edge from y = 2 to y = 5 covers rows 2, 3 and 4, and the edge going on from 5 takes
        // row 5. Clamping to the buffer while still in double keeps the later row index valid; an
        // edge wholly outside gives first > last and no rows.
        double const last = std::min(std::ceil(yHigh) - 1.0, double(height - 1));
        int const direction = b.y() > a.y() ? 1 : -1;
        for (double y = first; y <= last; y += 1.0) {
            double const x = a.x() + (y - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            // Points far out of range may overflow; such a crossing cannot bound a pixel anyway.
            if (std::isfinite(x)) rows[std::size_t(y)].emplace_back(x, direction);
        }
    }
    for (int row = 0; row < height; ++row) {
        Crossings& crossings = rows[std::size_t(row)];
        std::sort(crossings.begin(), crossings.end());
        unsigned char* line = data + std::size_t(row) * std::size_t(width);
        int winding = 0;
        // Each crossing opens the run up to the next one, so the last only ends a run. Writing the
        // bound as k + 1 avoids unsigned wrap-around on an empty row.
        for (std::size_t k = 0; k + 1 < crossings.size(); ++k) {
            winding += crossings[k].second;
            if (winding == 0) continue;
            // Pixel i is inside when x_k <= i < x_(k+1).
            double const from = std::max(std::ceil(crossings[k].first), 0.0);
            // Crossings at 1.2 and 4.0 fill pixels 2 and 3. Two crossings at the same x give an
            // empty run, so their sorted order does not affect the result.
            double const to = std::min(std::ceil(crossings[k + 1].first) - 1.0, double(width - 1));
            for (double x = from; x <= to; x += 1.0) line[std::size_t(x)] = inside;
        }
    }
}

}  // namespace

Spline::Spline() = default;

Spline::Spline(std::vector<Eigen::Vector3d> points, bool closed)
    : m_points(std::move(points)), m_closed(closed) {
    update();
}

Spline::~Spline() = default;
Spline::Spline(Spline const&) = default;
Spline::Spline(Spline&&) noexcept = default;
Spline& Spline::operator=(Spline const&) = default;
Spline& Spline::operator=(Spline&&) noexcept = default;

void Spline::setPoints(std::vector<Eigen::Vector3d> points) {
    m_points = std::move(points);
    update();
}

void Spline::addPoint(Eigen::Vector3d const& point, int index) {
    // An index out of range appends instead of failing.
    if (index < 0 || index > numberOfPoints())
        m_points.push_back(point);
    else
        m_points.insert(m_points.begin() + index, point);
    update();
}

void Spline::setClosed(bool closed) {
    if (closed == m_closed) return;
    m_closed = closed;
    update();
}

// Supplies the points beyond a span's ends. A closed curve wraps, with the second modulo needed
// because % keeps the sign: for n = 4, index -1 gives 3 and 5 gives 1. An open curve mirrors the
// second point through the end point, which needs at least two points; update() makes sure of
// that.
Eigen::Vector3d Spline::neighbour(int index) const {
    int const n = numberOfPoints();
    if (m_closed) return m_points[std::size_t(((index % n) + n) % n)];
    if (index < 0) return 2.0 * m_points[0] - m_points[1];
    if (index >= n) return 2.0 * m_points[std::size_t(n - 1)] - m_points[std::size_t(n - 2)];
    return m_points[std::size_t(index)];
}

void Spline::update() {
    m_spans.clear();
    // The running sum starts with 0 and so has one entry more than there are spans. With fewer
    // than two points the spans stay empty, which the queries test before they call locate().
    m_cumulative.assign(1, 0.0);
    int const n = numberOfPoints();
    if (n < 2) return;
    // A closed curve has one more span, from the last point back to the first.
    int const spans = m_closed ? n : n - 1;
    m_spans.resize(std::size_t(spans));
    for (int i = 0; i < spans; ++i) {
        Eigen::Vector3d const p0 = neighbour(i - 1), p1 = neighbour(i), p2 = neighbour(i + 1),
                              p3 = neighbour(i + 2);
        double const d01 = std::pow((p1 - p0).norm(), kAlpha);
        double const d12 = std::pow((p2 - p1).norm(), kAlpha);
        double const d23 = std::pow((p3 - p2).norm(), kAlpha);
        Eigen::Vector3d m1 = Eigen::Vector3d::Zero(), m2 = Eigen::Vector3d::Zero();
        // Two equal points in a row keep zero tangents, so the span stays on that spot and nothing
        // is divided by zero.
        if (d12 > 0.0) {
            // Tangents of the non-uniform Catmull-Rom spline in Hermite form, scaled to the span's
            // knot interval; a repeated neighbour falls back to the one-sided chord.
            Eigen::Vector3d const chord = (p2 - p1) / d12;
            m1 = d01 > 0.0 ? Eigen::Vector3d((p1 - p0) / d01 - (p2 - p0) / (d01 + d12) + chord) : chord;
            m2 = d23 > 0.0 ? Eigen::Vector3d(chord - (p3 - p1) / (d12 + d23) + (p3 - p2) / d23) : chord;
            // Turns the slope per knot unit into a slope per unit of u. Points 0, 1, 5 on a line
            // give intervals 1 and 2, m1 = 1 - 5/3 + 2 = 4/3, and 8/3 after scaling.
            m1 *= d12;
            m2 *= d12;
        }
        Span& span = m_spans[std::size_t(i)];
        // Power form of the Hermite cubic: u = 0 gives p1 with slope m1, and u = 1 gives p2 with
        // slope m2, so neighbouring spans meet at the shared point.
        span.coefficients = {p1, m1, -3.0 * p1 + 3.0 * p2 - 2.0 * m1 - m2, 2.0 * p1 - 2.0 * p2 + m1 + m2};
    }
    for (int i = 0; i < spans; ++i) {
        m_spans[std::size_t(i)].length = spanLength(i, 1.0);
        // Entry i is the length before span i and the last entry is the total: lengths 3 and 5
        // give 0, 3, 8.
        m_cumulative.push_back(m_cumulative.back() + m_spans[std::size_t(i)].length);
    }
}

Eigen::Vector3d Spline::spanPoint(int span, double u) const {
    auto const& c = m_spans[std::size_t(span)].coefficients;
    return c[0] + u * (c[1] + u * (c[2] + u * c[3]));
}

Eigen::Vector3d Spline::spanDerivative(int span, double u) const {
    auto const& c = m_spans[std::size_t(span)].coefficients;
    return c[1] + u * (2.0 * c[2] + u * 3.0 * c[3]);
}

// Integrates the speed from 0 to u. The range is cut into the same number of pieces for any u, so
// shorter ranges are sampled more densely.
double Spline::spanLength(int span, double u) const {
    if (u <= 0.0) return 0.0;
    double total = 0.0;
    double const piece = u / kLengthPieces;
    for (int k = 0; k < kLengthPieces; ++k) {
        double const centre = (k + 0.5) * piece;
        for (std::size_t g = 0; g < kGaussNodes.size(); ++g)
            total += kGaussWeights[g] * 0.5 * piece *
                     spanDerivative(span, centre + 0.5 * piece * kGaussNodes[g]).norm();
    }
    return total;
}

std::pair<int, double> Spline::locate(double t) const {
    int const spans = numberOfSpans();
    // NaN is replaced first because clamp would pass it on and its conversion to int is undefined.
    double const x = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * spans;
    // With 4 spans t = 0.6 gives x = 2.4, so span 2 and u = 0.4. At t = 1 the cap keeps the last
    // span with u = 1 rather than one past the end. At least one span must exist.
    int const span = std::min(int(x), spans - 1);
    return {span, x - span};
}

Eigen::Vector3d Spline::evaluate(double t) const {
    if (m_points.empty()) return Eigen::Vector3d::Zero();
    if (m_spans.empty()) return m_points.front();
    auto const [span, u] = locate(t);
    return spanPoint(span, u);
}

double Spline::getCurveLength(double from, double to) const {
    if (m_spans.empty()) return 0.0;
    // The order of the two ends does not matter; the result is the length between them.
    if (from > to) std::swap(from, to);
    auto lengthTo = [this](double t) {
        auto const [span, u] = locate(t);
        return m_cumulative[std::size_t(span)] + spanLength(span, u);
    };
    return lengthTo(to) - lengthTo(from);
}

double Spline::spanParameterAt(int span, double length, double tolerance) const {
    double low = 0.0, high = 1.0;
    double const total = m_spans[std::size_t(span)].length;
    // The first guess assumes constant speed, which is exact for a span travelled evenly.
    double u = total > 0.0 ? length / total : 0.0;
    // Newton steps on the arc length, kept inside a shrinking bracket so that a slow spot of the
    // curve cannot throw the iteration out of the span.
    for (int iteration = 0; iteration < 100; ++iteration) {
        double const error = spanLength(span, u) - length;
        if (std::abs(error) <= tolerance) break;
        (error > 0.0 ? high : low) = u;
        double const speed = spanDerivative(span, u).norm();
        // Error 0.2 at speed 4 moves u back by 0.05. Where the speed is zero Newton has no step,
        // so the bracket is halved.
        double next = speed > 0.0 ? u - error / speed : 0.5 * (low + high);
        // The negated test also catches NaN, which fails both comparisons.
        if (!(next > low && next < high)) next = 0.5 * (low + high);
        // Ends the search once doubles can no longer move u, which matters for a tolerance of
        // zero.
        if (next == u) break;
        u = next;
    }
    return u;
}

double Spline::arcLengthToSplineCoord(double arcLength, double tolerance) const {
    // The negated comparison sends NaN to the start along with zero and negative lengths.
    if (m_spans.empty() || !(arcLength > 0.0)) return 0.0;
    if (arcLength >= m_cumulative.back()) return 1.0;
    // Finds the first sum above the length; the span is the one before it. For sums 0, 3, 3, 8 and
    // length 3 that is span 2, so a span of zero length is skipped.
    auto const next = std::upper_bound(m_cumulative.begin(), m_cumulative.end(), arcLength);
    int const span = std::clamp(int(next - m_cumulative.begin()) - 1, 0, numberOfSpans() - 1);
    double const u =
        spanParameterAt(span, arcLength - m_cumulative[std::size_t(span)], std::max(tolerance, 0.0));
    // Back to the equal share per span that locate() expects: span 2 of 4 with u = 0.5 gives
    // 0.625.
    return (span + u) / numberOfSpans();
}

void Spline::getUniformSamples(int n, std::vector<Eigen::Vector3d>& samples, double tolerance) const {
    samples.clear();
    if (n < 1 || m_points.empty()) return;
    samples.reserve(std::size_t(n));
    double const total = m_cumulative.back();
    for (int i = 0; i < n; ++i) {
        // The last sample is taken at the curve's end directly, free of the search tolerance. With
        // n = 5 and a total of 8 the others aim at 0, 2, 4 and 6; n = 1 gives just the start.
        if (n > 1 && i == n - 1) {
            samples.push_back(evaluate(1.0));
            break;
        }
        double const length = n > 1 ? total * i / (n - 1) : 0.0;
        samples.push_back(evaluate(arcLengthToSplineCoord(length, tolerance)));
    }
}

std::vector<Eigen::Vector3d> Spline::polyline(int samplesPerSpan) const {
    if (m_spans.empty()) return m_points;
    samplesPerSpan = std::max(samplesPerSpan, 1);
    std::vector<Eigen::Vector3d> line;
    line.reserve(m_spans.size() * std::size_t(samplesPerSpan) + 1);
    for (int span = 0; span < numberOfSpans(); ++span)
        for (int k = 0; k < samplesPerSpan; ++k) line.push_back(spanPoint(span, double(k) / samplesPerSpan));
    // Each span adds its start but not its end, which the next span supplies, so only the last end
    // is missing. Three spans at 4 samples give 13 points.
    line.push_back(spanPoint(numberOfSpans() - 1, 1.0));
    return line;
}

std::unique_ptr<Spline> Spline::getApproximateClosedSpline(int skipFactor, bool refine) const {
    std::vector<Eigen::Vector3d> const outline = distinctClosedPoints(m_points);
    int const n = int(outline.size());
    int const skip = std::max(skipFactor, 1);
    std::vector<int> chosen;
    for (int i = 0; i < n; i += skip) chosen.push_back(i);
    // Ten points with a skip of 4 choose 0, 4 and 8; fewer than three cannot enclose an area.
    if (chosen.size() < 3) return nullptr;

    auto splineOf = [&outline](std::vector<int> const& indices) {
        std::vector<Eigen::Vector3d> points;
        points.reserve(indices.size());
        for (int i : indices) points.push_back(outline[std::size_t(i)]);
        return std::make_unique<Spline>(std::move(points), true);
    };
    auto spline = splineOf(chosen);
    if (!refine || skip == 1) return spline;

    double perimeter = 0.0;
    for (int i = 0; i < n; ++i)
        perimeter += (outline[std::size_t((i + 1) % n)] - outline[std::size_t(i)]).norm();
    // Half the mean point spacing: a perimeter of 100 over 50 points allows a deviation of 1.
    double const tolerance = 0.5 * perimeter / n;
    // Each pass that changes something adds at least one unused outline index, so the loop ends at
    // the latest when every point is chosen.
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<int> refined;
        for (std::size_t k = 0; k < chosen.size(); ++k) {
            refined.push_back(chosen[k]);
            int const first = chosen[k];
            // The span after the last chosen point runs back to the first, so its skipped points
            // reach to the end of the outline.
            int const last = k + 1 < chosen.size() ? chosen[k + 1] : n;
            std::vector<Eigen::Vector3d> spanLine;
            for (int s = 0; s <= kDeviationSamples; ++s)
                spanLine.push_back(spline->spanPoint(int(k), double(s) / kDeviationSamples));
            int farthest = -1;
            double farthestDistance = tolerance;
            for (int i = first + 1; i < last; ++i) {
                double const distance = distanceToPolyline(outline[std::size_t(i)], spanLine);
                if (distance > farthestDistance) farthestDistance = distance, farthest = i;
            }
            if (farthest >= 0) {
                // Placing the index right after the span's start keeps the list ascending, as the
                // ranges of the next pass need.
                refined.push_back(farthest);
                changed = true;
            }
        }
        chosen = std::move(refined);
        // The spline must follow the new list before the next pass, because span k is compared
        // with the points after chosen[k].
        if (changed) spline = splineOf(chosen);
    }
    return spline;
}

bool Spline::convertToLabelMap(unsigned char* data, int width, int height, Eigen::Vector3d const& spacing,
                               unsigned char inside, unsigned char outside, bool polyline) const {
    if (!data || width < 1 || height < 1 || !spacing.head<2>().allFinite() || !(spacing.x() > 0.0) ||
        !(spacing.y() > 0.0)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot rasterise the spline: no buffer, an empty size or a bad spacing");
        return false;
    }
    // Filled before the outline is examined, so an outline with too few or non-finite points still
    // yields a complete map of outside pixels and counts as success.
    std::fill(data, data + std::size_t(width) * std::size_t(height), outside);

    std::vector<Eigen::Vector3d> const points = distinctClosedPoints(m_points);
    if (points.size() < 3 || !allFinite(points)) return true;
    std::vector<Eigen::Vector3d> outline;
    if (polyline) {
        outline = points;
    } else {
        // Enough samples per span that the polygon stays within about a quarter pixel of the curve.
        Spline const closed(points, true);
        double const pixel = std::min(spacing.x(), spacing.y());
        // The vertex budget is shared evenly: 100 spans may take 40,000 samples each.
        double const perSpanLimit = double(kMaxRasterVertices) / double(closed.numberOfSpans());
        for (int span = 0; span < closed.numberOfSpans(); ++span) {
            double const wanted = std::ceil(closed.m_spans[std::size_t(span)].length / (0.25 * pixel));
            // A span of length 10 with pixel size 0.5 wants 80 samples. The inner max keeps the
            // upper bound from falling below 4, since clamp needs ordered bounds, and clamping
            // before the cast keeps large counts within int.
            int const samples = int(std::clamp(wanted, 4.0, std::max(perSpanLimit, 4.0)));
            for (int k = 0; k < samples; ++k) outline.push_back(closed.spanPoint(span, double(k) / samples));
        }
    }
    std::vector<Eigen::Vector2d> polygon;
    polygon.reserve(outline.size());
    // Puts the origin at the buffer's centre and drops z: for width 5 and spacing 2, x = 2 lands
    // on pixel 1 + 2 = 3.
    for (Eigen::Vector3d const& p : outline)
        polygon.emplace_back(p.x() / spacing.x() + 0.5 * (width - 1),
                             p.y() / spacing.y() + 0.5 * (height - 1));
    fillPolygon(polygon, data, width, height, inside);
    return true;
}

}  // namespace Kalvenor
