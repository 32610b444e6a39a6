/*
 * Finds edge pixels by their intensity gradient and fits a bounding box or a circle to them,
 * leaving world positions in resultPoints. compute() drives a run: checkSettings, computeField,
 * edgePoints, then measureBox or measureCircle, with the later steps relying on the checks made
 * before them. Edge positions are continuous pixel coordinates; circles are fitted in millimetres
 * within the slice, so that distances do not depend on the pixel shape, and go back to pixels
 * before pixelToWorld. The gradient field lives for one run; only the points, the status and the
 * optional gradient image outlast it.
 */
#include "host/imageproc/Measuring.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

/// One edge point: continuous pixel position and the intensity gradient there (per millimetre,
/// along the image axes).
struct Measuring::Edge {
    // The z component is the slice number in the input image, not the layer of the field:
    // edgePoints adds firstSlice.
    Eigen::Vector3d pixel;
    Eigen::Vector3d gradient;
};

/// The gradient over the measured slices: per pixel the gradient per millimetre and its magnitude
/// scaled by the largest one.
struct Measuring::Field {
    int width = 0, height = 0, depth = 0;
    /// The image slice of the field's first layer.
    int firstSlice = 0;
    // Runs parallel to `scaled`; both are addressed through index(), x fastest, then y, then z.
    std::vector<Eigen::Vector3d> gradient;
    std::vector<float> scaled;
    // Stays 0 for an image of constant intensity. `scaled` is then left at 0 instead of being
    // divided by it, and compute() stops the run.
    double maximum = 0.0;

    std::size_t index(int x, int y, int z) const {
        return (std::size_t(z) * std::size_t(height) + std::size_t(y)) * std::size_t(width) + std::size_t(x);
    }
};

namespace {

constexpr char const* kCategory = "Measuring";

/// A circle in the slice's own millimetre frame, where pixel (x, y) lies at (x · sx, y · sy).
struct Circle {
    Eigen::Vector2d center = Eigen::Vector2d::Zero();
    double radius = 0.0;
};

/// A circle edge point in that frame.
struct CirclePoint {
    Eigen::Vector2d position;
    Eigen::Vector2d gradient;
};

/// Original values (stored / scale - shift) of channel 0 of the slices [first, first + depth).
std::vector<double> originalValues(MemImage const& image, int first, int depth) {
    ImageDescriptor const& descriptor = image.descriptor();
    std::vector<double> values(std::size_t(descriptor.width) * std::size_t(descriptor.height) *
                               std::size_t(depth));
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        // The running index must step x fastest, then y, then z, because computeField reads this
        // array through Field::index.
        std::size_t i = 0;
        for (int z = first; z < first + depth; ++z)
            for (int y = 0; y < descriptor.height; ++y)
                for (int x = 0; x < descriptor.width; ++x)
                    values[i++] = descriptor.storageToOriginal(double(typed.value(x, y, z, 0)));
    });
    return values;
}

/// The circle through three points; nothing when they are collinear.
std::optional<Circle> circleThrough(Eigen::Vector2d const& a, Eigen::Vector2d const& b,
                                    Eigen::Vector2d const& c) {
    Eigen::Vector2d const ab = b - a, ac = c - a;
    double const cross = ab.x() * ac.y() - ab.y() * ac.x();
    // The cross product is |ab|·|ac| times the sine of the angle at a, so the limit is relative
    // and works at any scale. Coincident points give 0 on both sides and are refused too, as is a
    // NaN, because the comparison is negated.
    if (!(std::abs(cross) > 1e-9 * ab.norm() * ac.norm())) return std::nullopt;
    double const ab2 = ab.squaredNorm(), ac2 = ac.squaredNorm();
    // The offset from a to the centre solves 2·offset·ab = |ab|² and 2·offset·ac = |ac|². For a =
    // (0, 0), b = (2, 0), c = (0, 2) the cross product is 4 and the offset (8 / 8, 8 / 8) = (1,
    // 1), with radius √2.
    Eigen::Vector2d const offset((ac.y() * ab2 - ab.y() * ac2) / (2.0 * cross),
                                 (ab.x() * ac2 - ac.x() * ab2) / (2.0 * cross));
    return Circle{a + offset, offset.norm()};
}

/// Whether an edge point's gradient points as the mode asks relative to a centre.
bool pointsAsAsked(Measuring::Mode mode, CirclePoint const& point, Eigen::Vector2d const& center) {
    // The gradient points towards brighter values, so a dark disc on a bright ground gives a
    // positive product and a bright disc a negative one. A product of exactly 0 satisfies neither
    // directed mode.
    double const outwards = point.gradient.dot(point.position - center);
    if (mode == Measuring::CircleOutwards) return outwards > 0.0;
    if (mode == Measuring::CircleInwards) return outwards < 0.0;
    return true;
}

// Indices of the points whose distance from the circle line, to either side, is at most
// `threshold` and whose gradient suits the mode. They come out ascending, so measureCircle can
// compare two inlier sets with ==.
std::vector<int> inliersOf(Circle const& circle, std::vector<CirclePoint> const& points, Measuring::Mode mode,
                           double threshold) {
    std::vector<int> inliers;
    for (int i = 0; i < int(points.size()); ++i)
        if (std::abs((points[i].position - circle.center).norm() - circle.radius) <= threshold &&
            pointsAsAsked(mode, points[i], circle.center))
            inliers.push_back(i);
    return inliers;
}

/// The circle nearest to the points in the least-squares sense of their distances from it: an
/// algebraic fit, then Gauss-Newton steps on the geometric distances.
std::optional<Circle> leastSquaresCircle(std::vector<CirclePoint> const& points,
                                         std::vector<int> const& subset) {
    if (subset.size() < 3) return std::nullopt;
    Eigen::MatrixXd system(subset.size(), 3);
    Eigen::VectorXd rhs(subset.size());
    for (std::size_t k = 0; k < subset.size(); ++k) {
        // Each point gives one linear equation D·x + E·y + F = -(x² + y²), the circle equation
        // with its unknowns separated. It needs no starting guess but does not minimise true
        // distances, hence the iterations afterwards.
        Eigen::Vector2d const& p = points[std::size_t(subset[k])].position;
        system.row(Eigen::Index(k)) << p.x(), p.y(), 1.0;
        rhs[Eigen::Index(k)] = -p.squaredNorm();
    }
    Eigen::Vector3d const algebraic = system.colPivHouseholderQr().solve(rhs);
    Circle circle;
    circle.center = -0.5 * algebraic.head<2>();
    // The centre is (-D/2, -E/2) and the squared radius |centre|² - F. With D = -2, E = 0, F = 0
    // that is centre (1, 0) and radius 1. A value that is not positive describes no real circle.
    double const squared = circle.center.squaredNorm() - algebraic[2];
    if (!(squared > 0.0)) return std::nullopt;
    circle.radius = std::sqrt(squared);
    for (int iteration = 0; iteration < 20; ++iteration) {
        Eigen::Matrix3d normal = Eigen::Matrix3d::Zero();
        Eigen::Vector3d gradient = Eigen::Vector3d::Zero();
        for (int i : subset) {
            Eigen::Vector2d const offset = points[std::size_t(i)].position - circle.center;
            double const distance = offset.norm();
            // At the centre itself the direction to the point is undefined and the division below
            // would fail, so such a point sits out this step.
            if (distance == 0.0) continue;
            // Derivatives of the residual |p - centre| - radius by centre x, centre y and radius.
            // The sums below build JᵀJ and Jᵀr, and the step solves JᵀJ·step = -Jᵀr.
            Eigen::Vector3d const jacobian(-offset.x() / distance, -offset.y() / distance, -1.0);
            double const residual = distance - circle.radius;
            normal += jacobian * jacobian.transpose();
            gradient += jacobian * residual;
        }
        Eigen::Vector3d const step = normal.ldlt().solve(-gradient);
        // A degenerate system can yield NaN or infinity; stopping before the update keeps the last
        // finite circle.
        if (!step.allFinite()) break;
        circle.center += step.head<2>();
        circle.radius += step[2];
        if (step.norm() < 1e-12 * (1.0 + circle.radius)) break;
    }
    if (!(circle.radius > 0.0) || !circle.center.allFinite()) return std::nullopt;
    return circle;
}

}  // namespace

Measuring::Measuring(SharedImageSet* image) : Algorithm(FrameSupport::listOf({image})) {
    inputData = input();
    // Left null for a null or empty set; checkSettings then ends the run with status 3.
    inputImage = image && !image->empty() ? image->get(-1) : nullptr;
}

// Defined here because the header only forward-declares SharedImageSet, and destroying the
// unique_ptr needs the complete type.
Measuring::~Measuring() = default;

bool Measuring::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<Measuring>(data, algorithm);
}

void Measuring::setContrast(double value) {
    contrast = value * 65536.0;
}

void Measuring::setInitialCircle(Eigen::Vector3d const& center, double radius) {
    m_initialCenter = center;
    m_initialRadius = radius;
}

OwningDataList Measuring::takeOutput() {
    return FrameSupport::handOver(m_gradientOutput);
}

void Measuring::fail(int status, std::string const& text) {
    FrameSupport::fail(*this, status, kCategory, text);
}

void Measuring::compute() {
    // Earlier results go first, so that a run that fails leaves neither points nor a gradient
    // image behind.
    setStatus(1);
    resultPoints.clear();
    m_gradientOutput.reset();
    // The steps sit in a lambda so that each failure can return early and still reach the signal
    // below. The status set by fail() then stands, since 0 is set on success only.
    bool const measured = [&] {
        if (!checkSettings()) return false;
        bool const volume = mode == Cube;
        Field const field = computeField(volume);
        if (!(field.maximum > 0.0)) {
            fail(1, "The image has no intensity edges");
            return false;
        }
        std::vector<Edge> const edges = edgePoints(field);
        if (edges.empty()) {
            fail(1, "No edge lies above the minimum gradient");
            return false;
        }
        // Relies on the enum order: Rectangle and Cube come before the three circle modes.
        if (mode <= Cube)
            measureBox(edges, volume);
        else if (!measureCircle(edges))
            return false;
        // Comes after the measurement, so a circle search that fails produces no gradient image.
        if (showGradientImage) makeGradientOutput(field);
        return true;
    }();
    if (measured) setStatus(0);
    outputChanged.emitSignal();
}

bool Measuring::checkSettings() {
    // Has to come first, because the checks below read the image's descriptor.
    if (!inputImage || !inputImage->mem()) {
        fail(3, "No input image");
        return false;
    }
    if (mode < Rectangle || mode > CircleBoth) {
        fail(2, "Unknown measuring mode " + std::to_string(int(mode)));
        return false;
    }
    int const slices = inputImage->descriptor().slices;
    if (mode == Cube && slices < 2) {
        fail(2, "Measuring a cube needs a volume");
        return false;
    }
    // A cube uses every slice, so sliceIndex is not checked for it.
    if (mode != Cube && (sliceIndex < 0 || sliceIndex >= slices)) {
        fail(2, "Slice " + std::to_string(sliceIndex) + " lies outside the image");
        return false;
    }
    if (mode >= CircleOutwards && !(inlierThreshold > 0.0)) {
        fail(2, "The inlier threshold must be positive");
        return false;
    }
    return true;
}

Measuring::Field Measuring::computeField(bool volume) const {
    MemImage const& image = *inputImage->mem();
    ImageDescriptor const& descriptor = image.descriptor();
    Field field;
    field.width = descriptor.width;
    field.height = descriptor.height;
    field.depth = volume ? descriptor.slices : 1;
    field.firstSlice = volume ? 0 : sliceIndex;
    std::vector<double> const values = originalValues(image, field.firstSlice, field.depth);
    field.gradient.assign(values.size(), Eigen::Vector3d::Zero());
    field.scaled.assign(values.size(), 0.0f);
    int const size[3] = {field.width, field.height, field.depth};
    for (int z = 0; z < field.depth; ++z)
        for (int y = 0; y < field.height; ++y)
            for (int x = 0; x < field.width; ++x) {
                int const at[3] = {x, y, z};
                Eigen::Vector3d& g = field.gradient[field.index(x, y, z)];
                for (int axis = 0; axis < 3; ++axis) {
                    // Central differences, one-sided at the border.
                    int lower[3] = {x, y, z}, upper[3] = {x, y, z};
                    lower[axis] = std::max(at[axis] - 1, 0);
                    upper[axis] = std::min(at[axis] + 1, size[axis] - 1);
                    int const steps = upper[axis] - lower[axis];
                    // A single slice has no neighbours along z, so its z gradient stays 0 and the
                    // magnitude is purely in-plane. An axis one voxel wide is treated the same
                    // way.
                    if (steps == 0) continue;
                    // Dividing by the real distance between the two samples makes border and inner
                    // pixels comparable. Neighbours of 10 and 40 at a spacing of 0.5 mm give 30 /
                    // (2 · 0.5) = 30 per millimetre.
                    g[axis] = (values[field.index(upper[0], upper[1], upper[2])] -
                               values[field.index(lower[0], lower[1], lower[2])]) /
                              (steps * descriptor.spacing[axis]);
                }
                field.maximum = std::max(field.maximum, g.norm());
            }
    if (field.maximum > 0.0)
        for (std::size_t i = 0; i < values.size(); ++i)
            field.scaled[i] = float(field.gradient[i].norm() / field.maximum);
    return field;
}

std::vector<Measuring::Edge> Measuring::edgePoints(Field const& field) const {
    std::vector<Edge> edges;
    int const size[3] = {field.width, field.height, field.depth};
    for (int z = 0; z < field.depth; ++z)
        for (int y = 0; y < field.height; ++y)
            for (int x = 0; x < field.width; ++x) {
                std::size_t const i = field.index(x, y, z);
                // Strictly greater, so with a contrast of 0 flat pixels are still left out; the
                // negated form also drops NaN.
                if (!(field.scaled[i] > contrast)) continue;
                Eigen::Vector3d const& g = field.gradient[i];
                int axis = 0;
                // The component with the largest absolute value decides the axis along which the
                // edge is crossed, and with it the direction of the sub-pixel shift.
                g.cwiseAbs().maxCoeff(&axis);
                int const at[3] = {x, y, z};
                Eigen::Vector3d pixel(x, y, z + field.firstSlice);
                if (at[axis] > 0 && at[axis] < size[axis] - 1) {
                    // The vertex of the parabola through the gradient's component along that axis
                    // before, at and after the pixel. The component, not the magnitude: next to a
                    // corner the magnitude grows with the gradients across the other faces.
                    int before[3] = {x, y, z}, after[3] = {x, y, z};
                    --before[axis];
                    ++after[axis];
                    double const g0 =
                        std::abs(field.gradient[field.index(before[0], before[1], before[2])][axis]);
                    double const g1 = std::abs(g[axis]);
                    double const g2 =
                        std::abs(field.gradient[field.index(after[0], after[1], after[2])][axis]);
                    double const curvature = g0 - 2.0 * g1 + g2;
                    // For values 0, 0, 100, 100 the gradients are 0, 50, 50, 0. Pixel 1 shifts by
                    // (0 - 50) / (2 · -50) = 0.5 and pixel 2 by -0.5, so both land on 1.5. Without
                    // negative curvature there is no peak to move to. The clamp matters where the
                    // pixel is not the local maximum: 10, 8, 5 would give -2.5 and is held at
                    // -0.5.
                    if (curvature < 0.0) pixel[axis] += std::clamp((g0 - g2) / (2.0 * curvature), -0.5, 0.5);
                }
                edges.push_back({pixel, g});
            }
    return edges;
}

void Measuring::measureBox(std::vector<Edge> const& edges, bool volume) {
    // Needs at least one edge, which compute() has checked. Every edge point counts, so a single
    // stray one widens the box.
    Eigen::Vector3d low = edges.front().pixel, high = edges.front().pixel;
    for (Edge const& edge : edges) {
        low = low.cwiseMin(edge.pixel);
        high = high.cwiseMax(edge.pixel);
    }
    // Around each face in the same order: (low x, low y), (high x, low y), (high x, high y), (low x, high y).
    double const faces[2] = {volume ? low.z() : double(sliceIndex), volume ? high.z() : double(sliceIndex)};
    // The corners are converted to world one by one, so the box is aligned with the image axes and
    // may lie oblique in the world.
    for (int face = 0; face < (volume ? 2 : 1); ++face)
        for (Eigen::Vector2d const& corner :
             {Eigen::Vector2d(low.x(), low.y()), Eigen::Vector2d(high.x(), low.y()),
              Eigen::Vector2d(high.x(), high.y()), Eigen::Vector2d(low.x(), high.y())})
            resultPoints.push_back(inputImage->pixelToWorld({corner.x(), corner.y(), faces[face]}));
}

bool Measuring::measureCircle(std::vector<Edge> const& edges) {
    Eigen::Vector3d const spacing = inputImage->descriptor().spacing;
    // Scaling by the spacing keeps a circle round when pixels are not square: at 0.5 × 0.8 mm,
    // pixel (10, 10) becomes (5, 8). The gradients are already per millimetre and are taken over
    // unscaled.
    std::vector<CirclePoint> points;
    points.reserve(edges.size());
    for (Edge const& edge : edges)
        points.push_back({edge.pixel.head<2>().cwiseProduct(spacing.head<2>()), edge.gradient.head<2>()});

    Circle best;
    std::vector<int> inliers;
    if (m_initialRadius > 0.0) {
        // Only the in-plane part of the centre is used; its distance from the slice is dropped.
        // The radius is already in millimetres.
        Eigen::Vector3d const pixel = inputImage->worldToPixel(m_initialCenter);
        best = Circle{pixel.head<2>().cwiseProduct(spacing.head<2>()), m_initialRadius};
        inliers = inliersOf(best, points, mode, inlierThreshold);
    } else if (points.size() >= 3) {
        // RANSAC with a fixed seed, so that equal inputs measure equally; the number of draws adapts
        // to the best inlier ratio found (99.9 % confidence of one clean draw).
        std::mt19937 random(20240601u);
        std::uniform_int_distribution<int> pick(0, int(points.size()) - 1);
        int needed = 2000;
        for (int draw = 0; draw < needed; ++draw) {
            int const a = pick(random), b = pick(random), c = pick(random);
            // Repeated indices define no circle. Such draws still count towards `needed`, as do
            // collinear ones, so the loop is bounded.
            if (a == b || b == c || a == c) continue;
            std::optional<Circle> const candidate =
                circleThrough(points[std::size_t(a)].position, points[std::size_t(b)].position,
                              points[std::size_t(c)].position);
            if (!candidate) continue;
            std::vector<int> candidateInliers = inliersOf(*candidate, points, mode, inlierThreshold);
            // Only a strictly larger inlier set replaces the best one, so the earlier candidate
            // wins a tie.
            if (candidateInliers.size() <= inliers.size()) continue;
            best = *candidate;
            inliers = std::move(candidateInliers);
            double const ratio = double(inliers.size()) / double(points.size());
            double const clean = ratio * ratio * ratio;
            // When every point is an inlier no draw can do better, and the logarithm below would
            // be infinite.
            if (clean >= 1.0) break;
            // The limit only ever shrinks, and a new estimate is at least 50. A ratio of 0.5 gives
            // a clean chance of 0.125 and 6.908 / 0.1335, rounded up to 52 draws; a ratio of 0.8
            // would need 10 and is raised to 50.
            needed = std::min(needed, std::max(50, int(std::ceil(std::log(0.001) / std::log1p(-clean)))));
        }
    }
    // Refine on the inliers until they stop changing.
    for (int round = 0; round < 10 && inliers.size() >= 3; ++round) {
        std::optional<Circle> const refined = leastSquaresCircle(points, inliers);
        // `best` and `inliers` stay a matching pair on each way out of this loop: here both keep
        // their values from the round before.
        if (!refined) break;
        best = *refined;
        std::vector<int> updated = inliersOf(best, points, mode, inlierThreshold);
        if (updated == inliers) break;
        inliers = std::move(updated);
    }
    // Also catches fewer than three edge points and an initial circle with too few edges near it.
    // resultPoints is still empty at this stage.
    if (inliers.size() < 3) {
        fail(1, "No circle found among the edge points");
        return false;
    }
    // Undoes the scaling by the spacing, since pixelToWorld takes pixel coordinates.
    Eigen::Vector3d const centerPixel(best.center.x() / spacing.x(), best.center.y() / spacing.y(),
                                      sliceIndex);
    resultPoints = {inputImage->pixelToWorld(centerPixel), Eigen::Vector3d(best.radius, 0.0, 0.0)};
    return true;
}

void Measuring::makeGradientOutput(Field const& field) {
    ImageDescriptor descriptor(5126, field.width, field.height, field.depth, 1);
    descriptor.setSpacing(inputImage->descriptor().spacing, inputImage->descriptor().isMetric);
    auto image = TypedImage<float>::create(descriptor);
    std::copy(field.scaled.begin(), field.scaled.end(), image->pointer());
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    // A single slice keeps its place in the volume: its centre lies where that slice's centre was.
    ImageDescriptor const& source = inputImage->descriptor();
    // Distance along z from the middle of the volume to the middle of the output. Slice 2 of 10
    // gives 2 + 0.5 - 5 = -2.5 slices; a whole volume gives 0 and keeps the input matrix.
    double const sliceOffset =
        (field.firstSlice + 0.5 * field.depth - 0.5 * source.slices) * source.spacing.z();
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift(2, 3) = -sliceOffset;
    // The translation is applied after the input matrix, along the image's own z axis, so it holds
    // for rotated images too.
    frame->setMatrix(shift * inputImage->matrix());
    m_gradientOutput = std::make_unique<SharedImageSet>(frame);
    m_gradientOutput->setName("Gradient magnitude");
}

}  // namespace Kalvenor
