/*
 * Fits a line or an ellipse to 2D points and converts between world points and coordinates
 * relative to that curve. A fit runs in a fixed order: beginFit resets the state and rejects an
 * empty list, the geometry routine yields the curve, the frame is stored, and computeBounds maps
 * the same points through worldToLocal to find their extent. The frame has to be in place before
 * that last step because the bounds are measured in it. A failure along the way logs a warning and
 * clears m_ok.
 */
#include "shapes/ReferenceShape.h"

#include <Eigen/LU>
#include <algorithm>
#include <cmath>

#include "host/core/log/Log.h"
#include "host/core/util/MathUtils.h"
#include "host/data/geometry/ShapeFitting.h"
#include "host/data/image/SharedImage.h"

namespace Kalvenor::Seg {

namespace {

/// The ellipse every ellipse shape starts with until a fit replaces it.
Geometry::Ellipse2D const sillyDefaultEllipse({0.0, 0.0}, {1.0, 0.0}, 0.32);

void warn(char const* category, char const* text) {
    KALVENOR_LOG(Log::Warning, category, text);
}

/// World x and y of every pixel of `label` in the image's first slice, row by row. Only unsigned
/// 8-bit images hold labels; anything else has no label pixels.
std::vector<Eigen::Vector2d> extractPoints(SharedImage const* image, unsigned char label) {
    std::vector<Eigen::Vector2d> points;
    // The empty list returned here reaches beginFit, which turns it into a warning and a shape
    // that is not ok.
    if (!image || !image->mem() || image->descriptor().pixelType != 5121) return points;
    ImageDescriptor const& descriptor = image->descriptor();
    auto const* values = static_cast<unsigned char const*>(image->mem()->data());
    // Channels are interleaved and the first one is compared with the label: with width 4 and 3
    // channels, pixel (1, 2) is read at index (2 * 4 + 1) * 3 = 27. A channel count below 1 is
    // raised to 1, since 0 would send every pixel to index 0.
    std::size_t const channels = std::size_t(std::max(descriptor.channels, 1));
    for (int y = 0; y < descriptor.height; ++y)
        for (int x = 0; x < descriptor.width; ++x)
            if (values[(std::size_t(y) * std::size_t(descriptor.width) + std::size_t(x)) * channels] ==
                label) {
                Eigen::Vector3d const world = image->pixelToWorld(Eigen::Vector3d(x, y, 0));
                points.emplace_back(world.x(), world.y());
            }
    return points;
}

/// The unit outward normal of the axis-aligned ellipse (a, b) at eccentric angle θ.
Eigen::Vector2d outwardNormal(double a, double b, double theta) {
    // This is the normalized gradient of x²/a² + y²/b² at the point (a cos θ, b sin θ). It differs
    // from the direction towards that point unless a equals b: for a = 2, b = 1 and θ = π/4 it is
    // about (0.447, 0.894), while the point lies at about (1.414, 0.707).
    return Eigen::Vector2d(std::cos(theta) / a, std::sin(theta) / b).normalized();
}

}  // namespace

void ReferenceShape::addMargin(double margin, int axis) {
    double& lower = m_lower[std::size_t(axis)];
    double& upper = m_upper[std::size_t(axis)];
    // A range of 0 to 10 with margin 2 becomes 2 to 8. With margin 5 the test 10 < 10 fails and
    // both bounds become 5, so lower cannot pass upper.
    if (2.0 * margin < upper - lower) {
        lower += margin;
        upper -= margin;
    } else {
        lower = upper = (lower + upper) * 0.5;
    }
}

// worldToLocal is virtual, and during construction the call reaches the override of
// LinearReferenceShape or EllipseReferenceShape, whose members are initialized by then. This
// function can clear m_ok but does not set it; that is left to beginFit.
void ReferenceShape::computeBounds(std::vector<Eigen::Vector2d> const& points) {
    if (points.empty()) {
        warn("ReferenceShape", "Got an empty list of points");
        m_ok = false;
        return;
    }
    Eigen::Vector3d lower = worldToLocal(Eigen::Vector3d(points.front().x(), points.front().y(), 0.0));
    Eigen::Vector3d upper = lower;
    for (std::size_t i = 1; i < points.size(); ++i) {
        Eigen::Vector3d const local = worldToLocal(Eigen::Vector3d(points[i].x(), points[i].y(), 0.0));
        lower = lower.cwiseMin(local);
        upper = upper.cwiseMax(local);
    }
    for (std::size_t axis = 0; axis < 3; ++axis) {
        m_lower[axis] = lower[Eigen::Index(axis)];
        m_upper[axis] = upper[Eigen::Index(axis)];
    }
    // Written as a negation so that NaN bounds fail too. Axis 1 is not tested, because points
    // lying exactly on the curve rightly have no extent there.
    if (!(m_lower[0] < m_upper[0])) {
        warn("ReferenceShape", "Fitted an empty reference shape");
        m_ok = false;
    }
}

bool ReferenceShape::beginFit(std::vector<Eigen::Vector2d> const& points, char const* category) {
    // Also clears the mark of an earlier failure, so createFromPoints can be called again on the
    // same shape.
    m_ok = !points.empty();
    if (!m_ok) warn(category, "Got an empty list of points for fitting the reference");
    return m_ok;
}

LinearReferenceShape::LinearReferenceShape() = default;

Eigen::Vector3d LinearReferenceShape::worldToLocal(Eigen::Vector3d point) const {
    return Math::transformPointAffine(m_worldToLocal, point);
}

Eigen::Vector3d LinearReferenceShape::localToWorld(Eigen::Vector3d point) const {
    return Math::transformPointAffine(m_localToWorld, point);
}

void LinearReferenceShape::setWorldToLocalMatrix(Eigen::Matrix4d const& matrix) {
    m_worldToLocal = matrix;
    // Both setters write the two matrices together, so that localToWorld undoes worldToLocal. The
    // stored origin is not derived from them and has to be set separately.
    m_localToWorld = matrix.inverse();
}

void LinearReferenceShape::setLocalToWorldMatrix(Eigen::Matrix4d const& matrix) {
    m_localToWorld = matrix;
    m_worldToLocal = matrix.inverse();
}

Line2DReferenceShape::Line2DReferenceShape(SharedImage const* image, unsigned char label) {
    createFromPoints(extractPoints(image, label));
}

Line2DReferenceShape::Line2DReferenceShape(std::vector<Eigen::Vector2d> const& points) {
    createFromPoints(points);
}

void Line2DReferenceShape::createFromPoints(std::vector<Eigen::Vector2d> const& points) {
    if (!beginFit(points, "Line2DReferenceShape")) return;
    Eigen::Vector3d line;
    // A return value of 0 means success, and line then holds a, b and c of a x + b y + c = 0. On
    // failure the previous frame and bounds stay in place and only the ok flag tells.
    if (Geometry::fitLine(points, &line, nullptr) != 0) {
        warn("Line2DReferenceShape", "Line fitting failed");
        setOk(false);
        return;
    }
    double const a = line.x(), b = line.y(), c = line.z();
    // Takes the point where the line meets the x or the y axis, dividing by the larger coefficient
    // so that a nearly axis-parallel line does not divide by almost zero.
    Eigen::Vector3d const origin =
        std::abs(a) > std::abs(b) ? Eigen::Vector3d(-c / a, 0.0, 0.0) : Eigen::Vector3d(0.0, -c / b, 0.0);
    double const norm = std::sqrt(a * a + b * b);
    // Direction and normal are perpendicular unit vectors, so the matrix is a rigid motion: it can
    // be inverted, and local lengths are world lengths.
    Eigen::Vector3d const direction(b / norm, -a / norm, 0.0);
    Eigen::Vector3d const normal(-direction.y(), direction.x(), 0.0);
    // Rows: position along the line from the origin, signed distance from the line, world z.
    Eigen::Matrix4d worldToLocal = Eigen::Matrix4d::Identity();
    // The last column moves the origin to local zero. For the line y = 2, given as (0, 1, -2), the
    // origin is (0, 2), the direction (1, 0) and the normal (0, 1), so world (3, 5) becomes local
    // (3, 3).
    worldToLocal.row(0) << direction.x(), direction.y(), 0.0, -direction.dot(origin);
    worldToLocal.row(1) << normal.x(), normal.y(), 0.0, -normal.dot(origin);
    setOrigin(origin);
    setWorldToLocalMatrix(worldToLocal);
    computeBounds(points);
}

EllipseReferenceShape::EllipseReferenceShape(SharedImage const* image, unsigned char label)
    : m_ellipse(sillyDefaultEllipse) {
    createFromPoints(extractPoints(image, label));
}

EllipseReferenceShape::EllipseReferenceShape(std::vector<Eigen::Vector2d> const& points)
    : m_ellipse(sillyDefaultEllipse) {
    createFromPoints(points);
}

void EllipseReferenceShape::createFromPoints(std::vector<Eigen::Vector2d> const& points) {
    if (!beginFit(points, "EllipseReferenceShape")) return;
    std::optional<Geometry::Ellipse2D> const fitted = Geometry::fitEllipse(points);
    if (!fitted) {
        warn("EllipseReferenceShape", "Failed to fit ellipse");
        setOk(false);
        return;
    }
    // Has to be stored before computeBounds, whose calls to worldToLocal read m_ellipse.
    m_ellipse = *fitted;
    computeBounds(points);
}

Eigen::Vector3d EllipseReferenceShape::worldToLocal(Eigen::Vector3d point) const {
    double const a = m_ellipse.majorSemiAxisLength();
    double const b = m_ellipse.minorSemiAxisLength();
    double const phi = std::atan2(m_ellipse.majorSemiAxis().y(), m_ellipse.majorSemiAxis().x());
    // Into the ellipse's own frame: centred, major axis along the first coordinate.
    Eigen::Vector2d const offset = point.head<2>() - m_ellipse.center();
    double const c = std::cos(phi), s = std::sin(phi);
    Eigen::Vector2d const local(c * offset.x() + s * offset.y(), -s * offset.x() + c * offset.y());
    Eigen::Vector2d const nearest = Geometry::Ellipse2D(Eigen::Vector2d::Zero(), Eigen::Vector2d(a, 0.0), b)
                                        .closestPointOnBoundary(local);
    // Dividing by the semi-axes first yields the eccentric angle, not the polar angle, which is
    // what localToWorld expects.
    double const theta = std::atan2(nearest.y() / b, nearest.x() / a);
    // The offset from the nearest boundary point is parallel to the normal, so the dot product is
    // its length with a sign. For a = 2, b = 1, centred and unrotated, (3, 0) gives 1 and (0, 0.5)
    // gives -0.5.
    double const distance = (local - nearest).dot(outwardNormal(a, b, theta));
    return {theta, distance, 0.0};
}

Eigen::Vector3d EllipseReferenceShape::localToWorld(Eigen::Vector3d point) const {
    double const a = m_ellipse.majorSemiAxisLength();
    double const b = m_ellipse.minorSemiAxisLength();
    double const phi = std::atan2(m_ellipse.majorSemiAxis().y(), m_ellipse.majorSemiAxis().x());
    double const theta = point.x();
    // Reverses worldToLocal: go to the boundary point at θ, then step along the normal by the
    // signed distance. With a = 2 and b = 1, local (0, 1) gives (2, 0) + 1 * (1, 0) = (3, 0).
    Eigen::Vector2d const local =
        Eigen::Vector2d(a * std::cos(theta), b * std::sin(theta)) + point.y() * outwardNormal(a, b, theta);
    // Rotates by φ, the opposite turn to the one in worldToLocal, before the centre is added.
    double const c = std::cos(phi), s = std::sin(phi);
    Eigen::Vector2d const world =
        m_ellipse.center() + Eigen::Vector2d(c * local.x() - s * local.y(), s * local.x() + c * local.y());
    return {world.x(), world.y(), 0.0};
}

}  // namespace Kalvenor::Seg
