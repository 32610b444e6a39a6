/*
 * Turns a labelled region, or points given directly, into a structure that can be asked for pairs
 * of marker points, axes and contours. The blob keeps an outline and finds markers by crossing it
 * with vertical and horizontal lines placed within its bounding box. The line and ellipse
 * structures map boundary points into the frame of a reference shape, split them by the sign of
 * their distance, sort them, and interpolate markers there before mapping back to the world. In
 * both cases the marker position t runs from -1 to 1 across the range, with 0 at its middle.
 */
#include "shapes/SegmentedStructure.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <limits>
#include <string>

#include "host/core/log/Log.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "shapes/LabelContours.h"

namespace Kalvenor::Seg {

namespace {

// Two points at the world origin stand for no result. The pair itself does not tell this apart
// from markers that lie there, so callers should pass valid indices.
PointPair const kNoPoints{Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};

/// The point of a list sorted by x interpolated at x: linear between the two points around it,
/// the first point before the list, extrapolated along the last two points beyond it.
Eigen::Vector3d getMarker(std::vector<Eigen::Vector3d> const& points, double x) {
    if (points.empty()) {
        KALVENOR_LOG(Log::Warning, "SegmentedStructure", "Empty contour in getMarker");
        return Eigen::Vector3d::Zero();
    }
    // The binary search relies on the order by x that sortPoints establishes; on an unsorted list
    // it would return an arbitrary neighbour.
    auto const found =
        std::lower_bound(points.begin(), points.end(), x,
                         [](Eigen::Vector3d const& point, double value) { return point.x() < value; });
    // Past the end the index is pulled back to the last point, which makes the last two points the
    // pair to extrapolate from. At index 0 lower and upper are the same point, so the blend
    // returns it whatever w is.
    std::size_t const upperIndex = std::min(std::size_t(found - points.begin()), points.size() - 1);
    Eigen::Vector3d const& upper = points[upperIndex];
    Eigen::Vector3d const& lower = points[upperIndex > 0 ? upperIndex - 1 : 0];
    // For points at x = 0 and 10 with y = 1 and 3, x = 5 gives w = 0.5 and y = 2, and x = 15 gives
    // w = 1.5 and y = 4. The floor of 1e-6 avoids a division by zero for points with equal x.
    double const w = (x - lower.x()) / std::max(1e-6, upper.x() - lower.x());
    return w * upper + (1.0 - w) * lower;
}

/// The smallest and the largest coordinate `other` of the contour's segments where coordinate
/// `along` equals `position` (the closing segment is not visited).
std::pair<double, double> crossings(std::vector<Eigen::Vector3d> const& contour, int along, int other,
                                    double position) {
    // Starting from the opposite extremes lets the first crossing replace both. If no segment
    // reaches the position, the pair comes back in this state, with first greater than second.
    double smallest = std::numeric_limits<double>::max();
    double largest = -std::numeric_limits<double>::max();
    for (std::size_t i = 0; i + 1 < contour.size(); ++i) {
        Eigen::Vector3d const* low = &contour[i];
        Eigen::Vector3d const* high = &contour[i + 1];
        // Orders the two ends by the searched coordinate, so that the range test and the weight
        // hold for either direction of travel.
        if ((*high)[along] < (*low)[along]) std::swap(low, high);
        if (position < (*low)[along] || position > (*high)[along]) continue;
        // A segment with the same coordinate at both ends gets w = 0 and contributes its first
        // point; its other end is covered by the next segment, if there is one. On the closed
        // outline (0, 0), (4, 0), (4, 2), (0, 2), (0, 0), x = 1 crosses at y = 0 and y = 2, so the
        // result is {0, 2}.
        double const w = (position - (*low)[along]) / std::max(1e-6, (*high)[along] - (*low)[along]);
        double const value = (1.0 - w) * (*low)[other] + w * (*high)[other];
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
    }
    return {smallest, largest};
}

}  // namespace

SegmentedStructure::SegmentedStructure(int markers, int axes, int contours)
    : m_numMarkers(markers), m_numAxes(axes), m_numContours(contours) {}

SegmentedStructure::~SegmentedStructure() = default;

PointPair SegmentedStructure::markers(int, double) const {
    return kNoPoints;
}

PointPair SegmentedStructure::axis(int) const {
    return kNoPoints;
}

std::vector<Eigen::Vector3d> SegmentedStructure::contour(int) const {
    return {};
}

SegmentedBlob::SegmentedBlob(SharedImage const* image, unsigned char label) : SegmentedStructure(0, 0, 0) {
    std::vector<std::vector<Eigen::Vector2d>> const outlines =
        image ? extractContours(*image, label) : std::vector<std::vector<Eigen::Vector2d>>{};
    if (outlines.size() > 1)
        KALVENOR_LOG(Log::Warning, "SegmentedBlob",
                     "Multiple contours have been found - only considering the largest");
    // A null image also ends here, because it yields no outlines, so the code below can use image.
    // The check for an empty first outline protects the calls to front() that follow.
    if (outlines.empty() || outlines.front().empty()) {
        constructFromContour({});
        return;
    }
    // From the image's centred frame into the world, as a closed curve back to its first point.
    Eigen::Matrix4d const toWorld = image->matrixToWorld();
    std::vector<Eigen::Vector3d> outline;
    outline.reserve(outlines.front().size() + 1);
    for (Eigen::Vector2d const& point : outlines.front())
        outline.push_back((toWorld * Eigen::Vector4d(point.x(), point.y(), 0.0, 1.0)).head<3>());
    outline.push_back(outline.front());
    Spline const curve(outline);
    double const length = curve.getCurveLength(0.0, 1.0);

    // Samples about every four mean pixel spacings, from the first point once around to it.
    Eigen::Vector3d const& spacing = image->descriptor().spacing;
    double const step = 2.0 * (spacing.x() + spacing.y());
    // Rounds to the nearest whole number: with a spacing of 0.5 by 0.5 the step is 2, and a length
    // of 31 gives int(15.5 + 0.5) = 16 samples. An outline shorter than half a step gives 0
    // samples and thus a blob that is not ok.
    int const count = int(length / step + 0.5);
    std::vector<Eigen::Vector3d> samples;
    samples.reserve(std::size_t(std::max(count, 0)));
    // Dividing by count - 1 puts the last sample at the full length, back on the starting point.
    // The contour is thereby closed explicitly, which crossings needs since it does not add a
    // closing segment.
    for (int i = 0; i < count; ++i) {
        // A single sample sits at the start.
        float const fraction = count > 1 ? float(i) / float(count - 1) : 0.0f;
        // The spline coordinate does not in general advance evenly with distance, so the arc
        // length is converted first to keep the samples evenly spaced.
        samples.push_back(curve.evaluate(curve.arcLengthToSplineCoord(double(fraction) * length)));
    }
    constructFromContour(samples);
}

SegmentedBlob::SegmentedBlob(std::vector<Eigen::Vector3d> const& points) : SegmentedStructure(0, 0, 0) {
    constructFromContour(points);
}

void SegmentedBlob::constructFromContour(std::vector<Eigen::Vector3d> const& points) {
    // Both constructors end up here, so this is the one place that decides m_ok. On an empty list
    // the counts stay at the 0 passed to the base class.
    if (points.empty()) {
        KALVENOR_LOG(Log::Warning, "SegmentedBlob", "Got an empty list of points for fitting the reference");
        m_ok = false;
        return;
    }
    m_contour = points;
    m_numMarkers = 2;
    m_numContours = 1;
    Eigen::Vector3d lowest = points.front(), highest = points.front();
    for (Eigen::Vector3d const& point : points) {
        lowest = lowest.cwiseMin(point);
        highest = highest.cwiseMax(point);
    }
    // Centre and half size describe the bounding box, not the centroid; markers uses them to turn
    // t into a position.
    m_center = 0.5 * (lowest + highest);
    m_halfSize = 0.5 * (highest - lowest);
    m_ok = true;
}

PointPair SegmentedBlob::markers(int index, double t) const {
    if (index != 0 && index != 1) {
        KALVENOR_LOG(Log::Error, "SegmentedStructure",
                     "Markers " + std::to_string(index) + " are not implemented for Blob reference");
        return kNoPoints;
    }
    // A crossing needs at least one segment, so a contour of a single point gives no markers
    // although the blob is ok.
    if (m_contour.size() < 2) {
        KALVENOR_LOG(Log::Warning, "SegmentedBlob", "Cannot put marker on empty contour");
        return kNoPoints;
    }
    // For a box from x = 2 to x = 10 the centre is 6 and the half size 4, so t = 0.5 places the
    // line at x = 8. Index 0 then returns the lowest and highest y on that vertical line, index 1
    // the smallest and largest x on a horizontal one.
    Eigen::Vector3d const position = m_center + t * m_halfSize;
    if (index == 0) {
        auto const [low, high] = crossings(m_contour, 0, 1, position.x());
        return {{position.x(), low, 0.0}, {position.x(), high, 0.0}};
    }
    auto const [low, high] = crossings(m_contour, 1, 0, position.y());
    return {{low, position.y(), 0.0}, {high, position.y(), 0.0}};
}

std::vector<Eigen::Vector3d> SegmentedBlob::contour(int index) const {
    // The count is 0 until a contour has been stored, so index 0 is rejected as well before that.
    if (index < 0 || index >= m_numContours) return {};
    return m_contour;
}

// Only stores the pointer. The derived classes pass the address of their own m_shape, which is not
// yet constructed at this point, so it must not be followed here.
SegmentedStructureWithReference::SegmentedStructureWithReference(ReferenceShape const* reference)
    : SegmentedStructure(1, 0, 0), m_reference(reference) {}

void SegmentedStructureWithReference::computeTopAndBottomPoints(SharedImage const* image,
                                                                unsigned char label) {
    if (image && image->mem() && image->descriptor().pixelType == 5121) {
        ImageDescriptor const& descriptor = image->descriptor();
        auto const* values = static_cast<unsigned char const*>(image->mem()->data());
        std::size_t const channels = std::size_t(std::max(descriptor.channels, 1));
        auto at = [&](int x, int y) {
            return values[(std::size_t(y) * std::size_t(descriptor.width) + std::size_t(x)) * channels];
        };
        // The outermost rows and columns are skipped so that the four neighbours read below exist;
        // label pixels on the image border therefore add no points.
        for (int y = 1; y < descriptor.height - 1; ++y)
            for (int x = 1; x < descriptor.width - 1; ++x) {
                if (at(x, y) != label) continue;
                // A pixel whose four direct neighbours carry the label lies inside the region and
                // is skipped, which leaves the boundary pixels.
                if (at(x - 1, y) == label && at(x + 1, y) == label && at(x, y - 1) == label &&
                    at(x, y + 1) == label)
                    continue;
                addLocalPoint(image->pixelToWorld(Eigen::Vector3d(x, y, 0)));
            }
    }
    // getMarker searches the lists by bisection, so they have to be sorted once the last point is
    // in. Points are appended to what the lists already hold.
    sortPoints();
}

void SegmentedStructureWithReference::computeTopAndBottomPoints(std::vector<Eigen::Vector3d> const& points) {
    for (Eigen::Vector3d const& point : points) addLocalPoint(point);
    sortPoints();
}

void SegmentedStructureWithReference::addLocalPoint(Eigen::Vector3d const& world) {
    // The second local coordinate is the signed distance from the reference curve: positive goes
    // to the top list, negative or exactly 0 to the bottom list.
    Eigen::Vector3d const local = m_reference->worldToLocal(world);
    (local.y() > 0.0 ? m_top : m_bottom).push_back(local);
}

void SegmentedStructureWithReference::sortPoints() {
    auto const byX = [](Eigen::Vector3d const& a, Eigen::Vector3d const& b) { return a.x() < b.x(); };
    std::sort(m_top.begin(), m_top.end(), byX);
    std::sort(m_bottom.begin(), m_bottom.end(), byX);
}

PointPair SegmentedStructureWithReference::markers(int index, double t) const {
    if (index != 0) return kNoPoints;
    double const lower = m_reference->lowerBound(0);
    double const upper = m_reference->upperBound(0);
    // Maps t = -1 to the lower bound and t = 1 to the upper one: with bounds 2 and 10, t = 0.5
    // gives 2 + 1.5 * 8 * 0.5 = 8.
    double const x = lower + (t + 1.0) * (upper - lower) * 0.5;
    // Interpolating in local coordinates makes the markers follow the reference curve, and only
    // the result is mapped to the world. If one of the lists is empty, its marker is the world
    // position of local (0, 0, 0).
    return {m_reference->localToWorld(getMarker(m_top, x)),
            m_reference->localToWorld(getMarker(m_bottom, x))};
}

SegmentedLine2DStructure::SegmentedLine2DStructure(SharedImage const* image, unsigned char label,
                                                   double margin)
    : SegmentedStructureWithReference(&m_shape), m_shape(image, label) {
    // Shortens the range that markers and axis use, in world units along the line. The boundary
    // points are still collected over the full length, so markers near the ends have points on
    // both sides to interpolate between.
    m_shape.addMargin(margin, 0);
    computeTopAndBottomPoints(image, label);
    m_numAxes = 1;
}

// The bounds are taken over from the given reference as they are; a margin has to be applied to it
// beforehand.
SegmentedLine2DStructure::SegmentedLine2DStructure(Line2DReferenceShape reference,
                                                   std::vector<Eigen::Vector3d> const& points)
    : SegmentedStructureWithReference(&m_shape), m_shape(std::move(reference)) {
    computeTopAndBottomPoints(points);
    m_numAxes = 1;
}

PointPair SegmentedLine2DStructure::axis(int index) const {
    if (index != 0) return kNoPoints;
    // A local y of 0 lies on the fitted line, so the axis is the piece of that line between the
    // two bounds.
    return {m_shape.localToWorld({m_shape.lowerBound(0), 0.0, 0.0}),
            m_shape.localToWorld({m_shape.upperBound(0), 0.0, 0.0})};
}

std::vector<Eigen::Vector3d> SegmentedLine2DStructure::contour(int index) const {
    if (index == 0) return topPoints();
    if (index == 1) return bottomPoints();
    return {};
}

SegmentedEllipseStructure::SegmentedEllipseStructure(SharedImage const* image, unsigned char label,
                                                     double margin)
    : SegmentedStructureWithReference(&m_shape), m_shape(image, label) {
    // Here local axis 0 is an angle, so the margin is in radians and not in world units.
    m_shape.addMargin(margin, 0);
    computeTopAndBottomPoints(image, label);
}

SegmentedEllipseStructure::SegmentedEllipseStructure(EllipseReferenceShape reference,
                                                     std::vector<Eigen::Vector3d> const& points)
    : SegmentedStructureWithReference(&m_shape), m_shape(std::move(reference)) {
    // m_shape is already initialized when the constructor body runs, so the reference pointer held
    // by the base class can be followed from here on.
    computeTopAndBottomPoints(points);
}

}  // namespace Kalvenor::Seg
