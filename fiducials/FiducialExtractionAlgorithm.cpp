/*
 * Finds round markers in an unsigned 16-bit volume and measures their centre and radius in world
 * units. A run checks the settings, gathers seed voxels (one given point, or the candidates of a
 * ring template scan over slices), cuts a region around each seed, extracts edges that point
 * inwards and fits a circle or sphere to them. Detection works in voxels and slice pixels, while
 * the fits work in world coordinates. The 2D and 3D paths share the seed gathering, the ordered
 * parallel refinement and the acceptance test of a fit. The results, the status and two abort
 * flags are members, and the run resets them before the work starts.
 */
#include "fiducials/FiducialExtractionAlgorithm.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>

#include "fiducials/FiducialDetection.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/core/util/Timer.h"
#include "host/data/geometry/ShapeFitting.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ImageGradients.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor {

namespace {

using namespace FiducialDetection;

// Fewer edge points than these are not fitted at all. Both values lie well above the 3 and 4
// points of a RANSAC sample.
constexpr int kMinCirclePoints = 10;
constexpr int kMinSpherePoints = 16;

void logMessage(int level, std::string const& text) {
    KALVENOR_LOG(level, "", text);
}

std::string numberText(double value) {
    std::ostringstream text;
    // Stream formatting drops trailing zeros, so 6.0 is logged as 6, where std::to_string would
    // give 6.000000.
    text << value;
    return text.str();
}

/// The volume frame's unsigned 16-bit processor copy, or null.
TypedImage<unsigned short> const* volumeOf(SharedImage const* image) {
    if (!image || !image->hasMem()) return nullptr;
    // The cast yields null for an image of another pixel type, so callers have a single null test
    // for every reason the volume cannot be used.
    return dynamic_cast<TypedImage<unsigned short> const*>(image->mem());
}

/// The voxel a position rounds to: each coordinate plus 0.5, truncated towards zero. Positions
/// that are not finite or lie far outside any volume have none.
std::optional<Eigen::Vector3i> seedVoxel(Eigen::Vector3d const& position) {
    constexpr double kFar = 1e9;
    // The bound keeps the conversions below within the range of int, since 1e9 is less than 2^31;
    // the finite test comes first because NaN would slip through the comparison.
    if (!position.allFinite() || position.cwiseAbs().maxCoeff() > kFar) return std::nullopt;
    // A coordinate of 4.6 becomes 5.1 and then voxel 5, while 4.4 becomes 4.9 and then voxel 4.
    return Eigen::Vector3i(int(position.x() + 0.5), int(position.y() + 0.5), int(position.z() + 0.5));
}

/// The seeds of a refinement, voxels: the one of the world `point` when the detection is not global,
/// else those of the candidates that `detect` finds, in its order.
template <typename Detect>
std::vector<Eigen::Vector3i> refinementSeeds(bool global, SharedImage const& image,
                                             Eigen::Vector3d const& point, Detect detect) {
    // Starts empty, so a detection that returns early, for instance after an abort, leads to no
    // seeds.
    std::vector<Eigen::Vector3d> candidates;
    if (global)
        detect(candidates);
    else
        candidates.push_back(image.worldToPixel(point));
    std::vector<Eigen::Vector3i> seeds;
    // Positions without a voxel are dropped here, so a seed's index need not equal its candidate's
    // index. Whether the region around a seed fits into the image is tested later, during the
    // refinement.
    for (Eigen::Vector3d const& position : candidates)
        if (std::optional<Eigen::Vector3i> seed = seedVoxel(position)) seeds.push_back(*seed);
    return seeds;
}

/// The largest extent of the volume in world units: no marker and no fit region can be larger.
double largestExtent(TypedImage<unsigned short> const& volume) {
    // For 200 x 200 x 100 voxels of 0.5 x 0.5 x 2 units the extents are 100, 100 and 200, and the
    // result is 200.
    return volume.dimensions().cast<double>().cwiseProduct(volume.spacing()).maxCoeff();
}

/// The sizes of a window along each axis, when it fits into the image along all of them.
template <int N>
std::optional<Eigen::Matrix<int, N, 1>> windowInside(Eigen::Matrix<double, N, 1> const& size,
                                                     Eigen::Matrix<int, N, 1> const& imageSize) {
    // Sizes are compared as doubles before they become integers, and the negated test refuses NaN
    // as well. One axis that does not fit is enough to refuse the window.
    for (int k = 0; k < N; ++k)
        if (!(size[k] >= 1.0 && size[k] <= double(imageSize[k]))) return std::nullopt;
    return size.template cast<int>();
}

/// Refines seeds 0 .. count - 1 on all threads: `refine(index, workspace)` with a workspace that
/// `makeWorkspace()` gives each thread once. Seeds are handed out in order, each only after
/// `stopBefore(index)` said no under the hand-out lock, so a stop falls exactly where a plain loop
/// would put it: every seed before the first one told to stop is refined, none from it on. Returns
/// that seed's index, or `count` when none was stopped.
template <typename MakeWorkspace, typename StopBefore, typename Refine>
std::size_t refineInOrder(std::size_t count, MakeWorkspace makeWorkspace, StopBefore stopBefore,
                          Refine refine) {
    // Guards the next index and the stop index while the threads run. After the region a single
    // thread is left, so the stop index is read without it.
    std::mutex handOut;
    std::size_t next = 0;
    std::size_t stop = count;
    // A thread whose workspace or refinement fails ends the hand-out; what it threw leaves after the
    // region.
    Threading::RegionFailure failure;
#pragma omp parallel num_threads( \
    Threading::ParallelTeam::size(std::int64_t(count) * Threading::ParallelTeam::kWorkPerThread))
    // An exception must not leave an OpenMP region, so the whole body of each thread runs inside
    // the failure guard.
    failure.run([&] {
        // Made once per thread and before its first seed, so the images are neither shared between
        // threads nor allocated again for each seed.
        auto workspace = makeWorkspace();
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> lock(handOut);
                // A stop set by another thread lowers the limit to an index already handed out, so
                // this test ends the remaining threads as well.
                if (next >= stop || failure.failed()) break;
                index = next++;
                // Asked under the lock so that seeds are checked strictly in index order. If seed
                // 5 is the first one told to stop, seeds 0 to 4 have been handed out before and
                // are still finished, and 5 is returned.
                if (stopBefore(index)) {
                    stop = index;
                    break;
                }
            }
            // Runs outside the lock; holding it here would make the refinements run one after
            // another.
            refine(index, workspace);
        }
    });
    // Must come before the return: after a failure some seeds below the stop index may not have
    // been refined, and the caller must not take them as done.
    failure.rethrow();
    return stop;
}

/// The working images of one thread's refinements: the seed's region, its gradients and magnitude.
struct RegionImages {
    // Sized once for the common region size of a run; the images are then reused from seed to
    // seed. A size of zero is passed when the region does not fit into the image, and then no seed
    // reaches the images.
    explicit RegionImages(Eigen::Vector3i const& size)
        : values(size), magnitude(size), ga(size), gb(size), gc(size) {}
    TypedImage<unsigned short> values;
    TypedImage<float> magnitude, ga, gb, gc;
};

/// Gradient magnitude of the given components, voxel by voxel.
void magnitudeOf(std::initializer_list<TypedImage<float> const*> components, TypedImage<float>& magnitude) {
    float* out = magnitude.pointer();
    // The image still holds the previous seed's magnitude, and the loop below adds to what is
    // there.
    std::fill(out, out + magnitude.elementCount(), 0.0f);
    for (TypedImage<float> const* component : components) {
        float const* in = component->pointer();
        for (std::size_t i = 0; i < magnitude.elementCount(); ++i) out[i] += in[i] * in[i];
    }
    for (std::size_t i = 0; i < magnitude.elementCount(); ++i) out[i] = std::sqrt(out[i]);
}

/// Location of the edges whose orientation points towards `centre` (the region's middle).
template <typename Edge>
auto inwardLocations(std::vector<Edge> const& edges, decltype(Edge::first) const& centre) {
    // The element type is taken from the edge, so the same code serves 2D and 3D locations.
    std::vector<decltype(Edge::first)> kept;
    for (auto const& [location, orientation] : edges) {
        decltype(Edge::first) offset = location - centre;
        double const length = offset.norm();
        // An edge exactly at the centre has no direction; its offset stays zero, the product below
        // is 0 and the edge is dropped.
        if (length > 0.0) offset /= length;
        // The offset points outwards, so a negative product means an inward orientation. An edge
        // running at right angles to the offset gives 0 and is not kept.
        if (orientation.dot(offset) < 0.0) kept.push_back(location);
    }
    return kept;
}

/// The template score of every second pixel of every second row of the slice where the template
/// fits and the slice is not 0: the mean over the template of max(0, t · g) on the ring (t the
/// template's direction, g the normalised gradient) and, off the ring, (1 - |g|) · ring share · 0.2,
/// which rewards weak gradients there. `offRing` and `candidates` are working lists, replaced.
void templateScores(TypedImage<unsigned short> const& slice, RingTemplate const& ring,
                    TypedImage<float> const& gx, TypedImage<float> const& gy, std::vector<float>& offRing,
                    std::vector<Score>& candidates) {
    int const width = slice.width();
    int const height = slice.height();
    int const hx = ring.width / 2;
    int const hy = ring.height / 2;
    float const* x = gx.pointer();
    float const* y = gy.pointer();
    offRing.resize(std::size_t(width) * std::size_t(height));
    // This share depends on the pixel alone and not on where the template lies, so it is computed
    // once per slice rather than once per template position. With no gradient and a ring share of
    // 0.15 it is 0.03.
    for (std::size_t i = 0; i < offRing.size(); ++i)
        offRing[i] = (1.0f - std::sqrt(x[i] * x[i] + y[i] * y[i])) * ring.ringShare * 0.2f;

    double const templatePixels = double(ring.width) * ring.height;
    candidates.clear();
    // An upper bound for every second column of every second row, so the list does not grow during
    // the scan.
    candidates.reserve(std::size_t(width / 2 + 1) * std::size_t(height / 2 + 1));
    // The limits keep the whole template inside the slice. With a template 15 wide (half width 7)
    // and a slice 100 wide, the centres run over columns 7, 9, ... 91 and the template touches
    // columns 0 to 98.
    for (int cy = hy; cy < height - hy - 1; cy += 2)
        for (int cx = hx; cx < width - hx - 1; cx += 2) {
            if (slice.value(cx, cy) == 0) continue;
            double sum = 0.0;
            for (int j = 0; j < ring.height; ++j) {
                std::size_t const row = std::size_t(cy - hy + j) * std::size_t(width) + std::size_t(cx - hx);
                Eigen::Vector2f const* t = ring.directions.data() + std::size_t(j) * std::size_t(ring.width);
                for (int i = 0; i < ring.width; ++i) {
                    std::size_t const at = row + std::size_t(i);
                    // The null vector marks a pixel off the ring; ring pixels hold unit vectors,
                    // so at least one component differs from 0.
                    if (t[i].x() != 0.0f || t[i].y() != 0.0f)
                        sum += std::max(0.0f, t[i].x() * x[at] + t[i].y() * y[at]);
                    else
                        sum += offRing[at];
                }
            }
            // The sum is divided by all template pixels, not by the ring pixels, so even a perfect
            // ring scores far below 1. Scores are therefore compared with the best one of the
            // slice and not with a fixed value.
            candidates.push_back({cx, cy, float(sum / templatePixels)});
        }
}

/// The circle (N = 2) or sphere (N = 3) that inward edge points make, as (centre, radius): nothing
/// for too few points, a failed fit, a fit without a single inlier (infinite error; whatever coverage
/// is asked for) or inliers covering fewer directions than `minCoverage`.
template <int N>
std::optional<Eigen::Matrix<double, N + 1, 1>> fittedMarker(FiducialExtractionAlgorithm& algorithm,
                                                            std::vector<Point<N>> const& points,
                                                            double tolerance) {
    // Tested before anything else, so the RANSAC loop does not run on an empty or tiny point set.
    if (points.size() < std::size_t(N == 2 ? kMinCirclePoints : kMinSpherePoints)) return std::nullopt;
    // A negative hint leaves the radius free. Otherwise the full diameter is passed on, and the
    // RANSAC loop halves it and holds the radius.
    double const hint = algorithm.fixedDiameter ? algorithm.diameter : -1.0;
    Eigen::Matrix<double, N + 1, 1> shape;
    std::vector<Point<N>> inliers;
    double error = -1.0;
    // Captures by reference and is called only after the fit has filled the shape and the inliers.
    auto coverage = [&] {
        if constexpr (N == 2)
            return circleCoverage(inliers, shape.template head<2>());
        else
            return sphereCoverage(inliers, shape.template head<3>());
    };
    if constexpr (N == 2)
        error = algorithm.fitCircleToPointCloud(points, shape, inliers, tolerance, hint);
    else
        error = algorithm.fitSphereToPointCloud(points, shape, inliers, tolerance, hint);
    // -1 stands for a failed fitter. Infinity means that no iteration found an inlier, and it must
    // be caught here because a minimum coverage of 0 would let it pass the next test.
    if (error < 0.0 || !std::isfinite(error)) return std::nullopt;
    // With a minimum of 0.8 a circle needs 13 of its 16 sectors (0.8125) and a sphere 103 bins
    // (0.805).
    if (algorithm.minCoverage > coverage()) return std::nullopt;
    return shape;
}

}  // namespace

// The image is kept as a plain pointer and not released by the destructor, so it must outlive the
// algorithm.
FiducialExtractionAlgorithm::FiducialExtractionAlgorithm(SharedImage const* image, Mode mode) : image(image) {
    loadDefaults();
    // The defaults include a mode; the one asked for wins.
    this->mode = mode;
}

FiducialExtractionAlgorithm::~FiducialExtractionAlgorithm() = default;

// Accepts a list with exactly one item, a volume whose first frame has a processor copy of
// unsigned 16-bit values. A null algorithm pointer turns the call into a mere test; otherwise the
// caller receives a new object in 3D mode.
bool FiducialExtractionAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(Data::Volume, 0);
    if (!set || set->size() == 0) return false;
    SharedImage* first = set->get(0);
    if (!first || !first->hasMem() || first->descriptor().pixelType != UnsignedShort) return false;
    if (algorithm) *algorithm = new FiducialExtractionAlgorithm(first, Mode3D);
    return true;
}

// Copies the settings without judging the sizes, the slice step or the point, which a run checks
// before it starts. Listeners may be told twice: a changed mode is signalled at once, while the
// other settings still have their old values, and the last signal follows when everything has been
// read.
void FiducialExtractionAlgorithm::configure(Properties const* p) {
    if (!p) return;
    int modeValue = 0;
    if (p->param("mode", modeValue)) setMode(Mode(modeValue));
    p->param("slice", slice);
    p->param("sliceStep", sliceStep);
    p->param("point", point);
    p->param("contrast", minContrast);
    p->param("roiSize", roiSize);
    p->param("diameter", diameter);
    p->param("fixedDiameter", fixedDiameter);
    p->param("globalDetection", globalDetection);
    p->param("minCoverage", minCoverage);
    p->param("scoreThreshold", scoreThreshold);
    p->param("sliceSphere", sliceSphere);
    parametersChanged.emitSignal();
}

// The keys must stay the same as those read by configure, or a saved setting would not find its
// way back. Note that the minimum contrast goes by the key "contrast".
void FiducialExtractionAlgorithm::configuration(Properties* p) const {
    if (!p) return;
    p->setParam("mode", int(mode), int(Mode3D));
    // A run in any other mode computes nothing, so the two modes are declared as the setting's only
    // values: the command line and the settings panel then refuse any other.
    p->setParamType("mode", PropertiesDetail::ParamType::Enumeration);
    p->setParamAttributes("mode", {{"values", "Mode2D, Mode3D"}});
    p->setParam("slice", slice, -1);
    p->setParam("sliceStep", sliceStep, 2);
    p->setParam("point", point, Eigen::Vector3d(Eigen::Vector3d::Zero()));
    p->setParam("contrast", minContrast, 0.1);
    p->setParam("roiSize", roiSize, 10.0);
    p->setParam("diameter", diameter, 6.0);
    p->setParam("fixedDiameter", fixedDiameter, true);
    p->setParam("globalDetection", globalDetection, true);
    p->setParam("minCoverage", minCoverage, 0.8);
    p->setParam("scoreThreshold", scoreThreshold, 0.75);
    p->setParam("sliceSphere", sliceSphere, false);
}

void FiducialExtractionAlgorithm::setMode(Mode newMode) {
    // An unchanged mode sends no signal, so listeners do not react to a setting that stays as it
    // is.
    if (newMode == mode) return;
    mode = newMode;
    parametersChanged.emitSignal();
}

void FiducialExtractionAlgorithm::setMinContrast(double contrast) {
    // Values outside 0 to 1 are ignored without a message and keep the old contrast. NaN fails
    // both comparisons and is ignored too.
    if (contrast == minContrast || !(contrast >= 0.0 && contrast <= 1.0)) return;
    minContrast = contrast;
    parametersChanged.emitSignal();
}

void FiducialExtractionAlgorithm::abort() {
    // Only raises an atomic flag, so another thread may call it during a run; the work stops at
    // the next place that asks for the flag. Relaxed order is enough because no other data is
    // handed over with it.
    aborted.store(true, std::memory_order_relaxed);
}

// Besides answering, it records that a request was noticed. The second flag is needed because a
// stopped refinement clears the first one, while the end of the run must still know about the
// stop.
bool FiducialExtractionAlgorithm::abortRequested() {
    if (!aborted.load(std::memory_order_relaxed)) return false;
    m_abortSeen.store(true, std::memory_order_relaxed);
    return true;
}

// Leaves status 0 after a complete run, 1 after one in which an abort was noticed and 2 when the
// volume or a setting is refused.
void FiducialExtractionAlgorithm::compute() {
    setStatus(0);
    TypedImage<unsigned short> const* volume = volumeOf(image);
    if (!volume) {
        setStatus(2);
        logMessage(Log::Error,
                   "Cannot measure cube. Input volume does not exist or does not have required type");
        return;
    }
    // Comes before the results are cleared, so a refused run keeps the fiducials of the previous
    // one and sends no output signal.
    if (!checkSettings()) return;
    // Both flags start anew, so a request made before this point does not stop the run.
    aborted.store(false, std::memory_order_relaxed);
    m_abortSeen.store(false, std::memory_order_relaxed);
    Timer timer(true);
    fiducials.clear();

    // The results have been cleared above, so a mode other than these two ends with an empty list
    // and still signals its output.
    if (mode == Mode2D)
        computeFiducial2D(point, roiSize);
    else if (mode == Mode3D)
        computeFiducial3D(point, roiSize);

    logMessage(Log::Info, "Fiducial extraction took " + numberText(timer.getPassedMsAndReset()) + " ms");
    for (std::size_t i = 0; i < fiducials.size(); ++i) {
        Fiducial const& f = fiducials[i];
        logMessage(Log::Info, "Fiducial " + std::to_string(i + 1) + ": centre (" + numberText(f.center.x()) +
                                  ", " + numberText(f.center.y()) + ", " + numberText(f.center.z()) +
                                  "), radius " + numberText(f.radius));
    }
    // Set before the signal, so that listeners already see the final status. Markers found before
    // the stop remain in the list.
    if (m_abortSeen.load(std::memory_order_relaxed)) setStatus(1);
    outputChanged.emitSignal();
}

// Dereferences the volume without a test, so it may be called only after the volume has been found
// usable.
bool FiducialExtractionAlgorithm::checkSettings() {
    TypedImage<unsigned short> const& volume = *volumeOf(image);
    // Returns false in every case, so that a failed check can log, set the status and leave in one
    // statement.
    auto refuse = [this](std::string const& message) {
        setStatus(2);
        logMessage(Log::Error, message);
        return false;
    };
    // The window sizes are lengths divided by the spacing, so zero, negative or infinite values
    // would make them meaningless.
    if (!(volume.spacing().array() > 0.0).all() || !volume.spacing().allFinite())
        return refuse("Cannot measure cube. The volume's spacing must be positive");
    double const extent = largestExtent(volume);
    std::string const bound =
        " (must be above 0 and at most " + numberText(extent) + ", the largest extent of the volume)";
    // The negated form refuses NaN along with values out of range. For a volume whose largest
    // extent is 100 units, a diameter of 100 is accepted and one of 101 is refused.
    if (!(diameter > 0.0 && diameter <= extent))
        return refuse("Invalid setting 'diameter' " + numberText(diameter) + bound);
    if (!(roiSize > 0.0 && roiSize <= extent))
        return refuse("Invalid setting 'roiSize' " + numberText(roiSize) + bound);
    // The step matters only when the whole volume is scanned, where it is the divisor of the slice
    // count; the other paths never use it.
    if (mode == Mode3D && globalDetection && !sliceSphere && sliceStep < 1)
        return refuse("Invalid setting 'sliceStep' " + std::to_string(sliceStep) + " (must be at least 1)");
    // The point is used only when there is no global detection, so a bad one does no harm
    // otherwise.
    if (!globalDetection && !point.allFinite()) return refuse("Invalid setting 'point': it must be finite");
    return true;
}

// Cuts into a new image that the caller owns, or returns null. The sizes and axes are filled in
// even when the slice cannot be cut, but the spacing is then left as it was.
std::unique_ptr<TypedImage<unsigned short>> FiducialExtractionAlgorithm::getSliceImage(
    int slice, Eigen::Vector3i& dims, Eigen::Vector3i& axes, Eigen::Vector3d& spacing) {
    std::unique_ptr<TypedImage<unsigned short>> cut;
    if (!cutSlice(slice, dims, axes, spacing, cut)) return nullptr;
    return cut;
}

// Each entry of the axes names the volume axis that a slice axis runs along, and a negative sign
// means that it runs backwards. Volume axis 0 cannot carry a sign, so only axes 1 and 2 can be
// reversed. The sizes and axes are set before the first failure, so they can be used after a false
// return.
bool FiducialExtractionAlgorithm::cutSlice(int slice, Eigen::Vector3i& dims, Eigen::Vector3i& axes,
                                           Eigen::Vector3d& spacing,
                                           std::unique_ptr<TypedImage<unsigned short>>& cut) {
    TypedImage<unsigned short> const* volume = volumeOf(image);
    dims = volume ? volume->dimensions() : Eigen::Vector3i::Zero();
    axes = Eigen::Vector3i(0, 1, 2);
    if (!volume) return false;
    int const w = dims.x(), h = dims.y(), d = dims.z();
    Eigen::Matrix3d const r = image->matrix().topLeftCorner<3, 3>();
    Eigen::Vector3d const s = volume->spacing();

    // 0.99 is the cosine of about 8 degrees, so small tilts are accepted. This case looks at a
    // single entry, which leaves a rotation within the slice plane free.
    bool const orientationA = r(2, 2) > 0.99;
    bool const orientationB = !orientationA && r(1, 2) < -0.99 && r(2, 0) < -0.99 && r(0, 1) > 0.99;
    if (!orientationA && !orientationB) {
        logMessage(Log::Error, "Image orientation not supported");
        return false;
    }
    // The first orientation is sliced along volume z and the second along volume y.
    int const slices = orientationA ? d : h;
    if (slice < 0 || slice >= slices) {
        logMessage(Log::Warning, "Slice " + std::to_string(slice) +
                                     " lies outside the volume, whose slices run from 0 to " +
                                     std::to_string(slices - 1));
        return false;
    }

    // Both cuts write every pixel, so a kept image of the right size is simply overwritten.
    Eigen::Vector3i const size = orientationA ? Eigen::Vector3i(w, h, 1) : Eigen::Vector3i(d, w, 1);
    // Allocates only when the size differs from the kept image, which spares an allocation per
    // slice in a scan of the volume.
    if (!cut || cut->dimensions() != size)
        cut = std::make_unique<TypedImage<unsigned short>>(
            ImageDescriptor(Utils::pixelTypeId<unsigned short>(), size),
            TypedImage<unsigned short>::Unfilled{});
    if (orientationA) {
        // The pixels of a plane of constant z lie next to each other in memory, so the plane is
        // copied in one go.
        unsigned short const* plane = volume->pointer() + volume->index(0, 0, slice);
        std::copy(plane, plane + std::size_t(w) * std::size_t(h), cut->pointer());
    } else {
        // Slice row v runs along volume x = v; its columns u run down z from the last slice.
        for (int v = 0; v < w; ++v)
            for (int u = 0; u < d; ++u) cut->setValue(volume->value(v, slice, d - 1 - u), u, v);
        // Must match the copy above: columns run along z backwards and rows along x. The third
        // entry names y as the slicing axis.
        axes = Eigen::Vector3i(-2, 0, -1);
    }
    // Reorders the spacing to the slice's axes: a volume spacing of (0.5, 0.5, 1) becomes (1, 0.5,
    // 0.5) in the second orientation. The sign is of no importance for a distance.
    spacing = Eigen::Vector3d(s[std::abs(axes[0])], s[std::abs(axes[1])], s[std::abs(axes[2])]);
    cut->setSpacing(spacing, volume->isMetric());
    return true;
}

// Maps a slice position to voxels, mirroring the axes that run backwards. With axes (-2, 0, -1)
// and sizes (200, 150, 100) the position (10, 20, 0) gives z = 99 - 10 = 89, x = 20 and y = 149 -
// 0 = 149. The absolute axes must be a permutation of 0, 1 and 2, or a coordinate would stay 0.
Eigen::Vector3d FiducialExtractionAlgorithm::slice2vol(Eigen::Vector3d const& p, Eigen::Vector3i const& axes,
                                                       Eigen::Vector3i const& dims) {
    Eigen::Vector3d voxel = Eigen::Vector3d::Zero();
    for (int i = 0; i < 3; ++i) {
        int const k = std::abs(axes[i]);
        voxel[k] = axes[i] >= 0 ? p[i] : (dims[k] - 1) - p[i];
    }
    return voxel;
}

// The inverse for the same axes and sizes: the voxel (20, 149, 89) of the example above gives (99
// - 89, 20, 149 - 149) = (10, 20, 0) again.
Eigen::Vector3d FiducialExtractionAlgorithm::vol2slice(Eigen::Vector3d const& p, Eigen::Vector3i const& axes,
                                                       Eigen::Vector3i const& dims) {
    Eigen::Vector3d slicePosition;
    for (int i = 0; i < 3; ++i) {
        int const k = std::abs(axes[i]);
        slicePosition[i] = axes[i] >= 0 ? p[k] : (dims[k] - 1) - p[k];
    }
    return slicePosition;
}

// Buffers that one thread carries from slice to slice. Each scan overwrites them, so two scans
// running at the same time must not share one.
struct FiducialExtractionAlgorithm::SliceWorkspace {
    /// Gradient images of the slice size, made anew only when the size changes.
    TypedImage<float>& gradient(std::unique_ptr<TypedImage<float>>& image, Eigen::Vector3i const& size) {
        if (!image || image->dimensions() != size) image = std::make_unique<TypedImage<float>>(size);
        return *image;
    }
    std::unique_ptr<TypedImage<unsigned short>> slice;  ///< the cut, kept while its size stays
    std::unique_ptr<TypedImage<float>> gx, gy;
    std::vector<float> offRing;
    std::vector<Score> candidates;
};

void FiducialExtractionAlgorithm::detectFiducials2D(int slice, std::vector<Eigen::Vector3d>& centers,
                                                    std::vector<double>* scores) {
    // A single call has nothing to reuse, so its buffers live only as long as the call.
    SliceWorkspace workspace;
    detectFiducials2D(slice, centers, scores, workspace);
}

// Scores the ring template over one slice and writes the selected centres as voxels, best score
// first. An abort, or a slice that cannot be cut, returns with the output lists untouched; a slice
// that was cut but shows nothing clears them.
void FiducialExtractionAlgorithm::detectFiducials2D(int slice, std::vector<Eigen::Vector3d>& centers,
                                                    std::vector<double>* scores, SliceWorkspace& workspace) {
    if (abortRequested()) return;
    Eigen::Vector3i dims, axes;
    Eigen::Vector3d spacing;
    if (!cutSlice(slice, dims, axes, spacing, workspace.slice)) return;
    TypedImage<unsigned short> const* sliceImage = workspace.slice.get();
    int const width = sliceImage->width();
    int const height = sliceImage->height();
    auto noCandidates = [&] {
        centers.clear();
        if (scores) scores->clear();
    };

    // A template that does not fit into the slice has no place to be scanned at.
    RingTemplate const ring = ringTemplate(diameter, spacing.x(), spacing.y(), width, height);
    // No ring pixels means either that the window does not fit or that no pixel centre falls on
    // the ring. Leaving here also keeps the template loops from running on an empty template.
    if (ring.ringPixels == 0) return noCandidates();

    TypedImage<float>& gx = workspace.gradient(workspace.gx, sliceImage->dimensions());
    TypedImage<float>& gy = workspace.gradient(workspace.gy, sliceImage->dimensions());
    if (!ImageProcessing::computeGradient2D(sliceImage, &gx, &gy)) return noCandidates();
    std::size_t const pixels = std::size_t(width) * std::size_t(height);
    // Collected over the whole slice before the parallel part, since every thread divides by it.
    float strongest = 0.0f;
    for (std::size_t i = 0; i < pixels; ++i)
        strongest = std::max(
            strongest, std::sqrt(gx.pointer()[i] * gx.pointer()[i] + gy.pointer()[i] * gy.pointer()[i]));
    // A slice without any gradient (air) has nothing to match.
    if (!(strongest > 0.0f)) return noCandidates();

#pragma omp parallel num_threads(Threading::ParallelTeam::size(std::int64_t(width) * height))
    {
        // Gradients relative to the strongest one, those below the contrast threshold cleared. Each
        // thread looks at the abort request once before its block of rows.
        int const threads = omp_get_num_threads();
        int const thread = omp_get_thread_num();
        // Splits the rows into contiguous blocks without gaps: 100 rows on 3 threads give 0 to 32,
        // 33 to 65 and 66 to 99. The product is formed in 64 bits so that it cannot overflow an
        // int.
        int const firstRow = int((long long)height * thread / threads);
        int const endRow = int((long long)height * (thread + 1) / threads);
        if (!abortRequested())
            for (std::size_t i = std::size_t(firstRow) * width; i < std::size_t(endRow) * width; ++i) {
                float& x = gx.pointer()[i];
                float& y = gy.pointer()[i];
                // The contrast is a share of the strongest gradient: with 0.1 and a strongest
                // value of 500, a gradient of 40 (0.08) is cleared and one of 60 becomes 0.12.
                // After the division no length exceeds 1 apart from rounding, which the off-ring
                // share relies on.
                if (minContrast > std::sqrt(x * x + y * y) / strongest) {
                    x = 0.0f;
                    y = 0.0f;
                } else {
                    x /= strongest;
                    y /= strongest;
                }
            }
    }
    // A thread that saw the request left its rows unscaled, so the gradients must not be scored.
    if (abortRequested()) return;

    // Half a diameter in pixels, so that several hits on the same marker collapse into the best
    // one.
    int const rx = suppressionDistance(diameter, spacing.x(), width);
    int const ry = suppressionDistance(diameter, spacing.y(), height);

    templateScores(*sliceImage, ring, gx, gy, workspace.offRing, workspace.candidates);
    if (workspace.candidates.empty()) return noCandidates();

    std::vector<Score> const selected = selectScores(workspace.candidates, scoreThreshold, rx, ry);
    // Empties the output lists just before they are filled, so that nothing of an earlier call
    // remains.
    noCandidates();
    int const slicingAxis = std::abs(axes[2]);
    for (Score const& s : selected) {
        // Scores and centres are appended together; callers pair them by index.
        if (scores) scores->push_back(double(s.score));
        Eigen::Vector3d voxel = slice2vol(Eigen::Vector3d(s.x, s.y, 0.0), axes, dims);
        // Replaces what the mapping gave for the slicing axis. The position was passed with 0
        // there, which a reversed axis would turn into the last index, whereas the slice was cut
        // at this very index.
        voxel[slicingAxis] = slice;
        centers.push_back(voxel);
    }
}

// Refines the seeds in parallel and replaces the fiducials with the markers found, in seed order.
// The callable returns nothing for a seed that yields no marker.
template <typename Refine>
void FiducialExtractionAlgorithm::refineSeeds(std::size_t count, Eigen::Vector3i const& regionSize,
                                              Refine refine) {
    // One slot per seed, written only by the thread that refines it. No lock is needed, and the
    // order of the results does not depend on which thread finishes first.
    std::vector<std::optional<Fiducial>> markers(count);
    std::size_t const refined = refineInOrder(
        count, [&] { return RegionImages(regionSize); },
        [&](std::size_t index) {
            // Called under the hand-out lock and right before the request is read, so a request
            // raised inside this call already stops this seed.
            beforeAbortCheck(AbortCheck::Seed, int(index));
            return abortRequested();
        },
        [&](std::size_t index, RegionImages& images) { markers[index] = refine(index, images); });
    fiducials.clear();
    // Slots from the stopped seed on were never filled, so the loop ends there.
    for (std::size_t index = 0; index < refined; ++index)
        if (markers[index]) fiducials.push_back(*markers[index]);
    // A stopped refinement keeps what it found before the stop and clears the request.
    if (refined < count) aborted.store(false, std::memory_order_relaxed);
}

// Measures markers on the configured slice. The candidates come from that slice too, or from the
// given point.
void FiducialExtractionAlgorithm::computeFiducial2D(Eigen::Vector3d const& point, double roiSize) {
    Eigen::Vector3i dims, axes;
    Eigen::Vector3d spacing;
    std::unique_ptr<TypedImage<unsigned short>> sliceImage = getSliceImage(slice, dims, axes, spacing);
    // The reason has already been logged, and the fiducials stay empty because the run cleared
    // them.
    if (!sliceImage) return;

    std::vector<Eigen::Vector3i> const seeds = refinementSeeds(
        globalDetection, *image, point,
        [&](std::vector<Eigen::Vector3d>& candidates) { detectFiducials2D(slice, candidates, nullptr); });

    // The region around each seed; a region larger than the slice fits nowhere.
    std::optional<Eigen::Vector2i> const regionSize = windowInside<2>(
        Eigen::Vector2d(regionPixelCount(roiSize, spacing.x()), regionPixelCount(roiSize, spacing.y())),
        Eigen::Vector2i(sliceImage->width(), sliceImage->height()));
    // A zero size keeps the working images empty; each seed is then turned away by the test on the
    // region size.
    Eigen::Vector3i const size =
        regionSize ? Eigen::Vector3i(regionSize->x(), regionSize->y(), 1) : Eigen::Vector3i(0, 0, 0);
    // The size is odd, so a region of 15 with half size 7 covers exactly the pixels from u - 7 to
    // u + 7.
    int const hx = size.x() / 2, hy = size.y() / 2;

    logMessage(Log::Info, std::to_string(seeds.size()) + " detection candidates");
    // An edge point may lie less than one pixel, measured along the finer axis, from the circle to
    // count as an inlier.
    double const tolerance = std::min(spacing.x(), spacing.y());
    refineSeeds(seeds.size(), size, [&](std::size_t index, RegionImages& work) -> std::optional<Fiducial> {
        // Goes from the voxel to slice pixels, because the region is cut from the slice image. The
        // third component is kept for the way back.
        Eigen::Vector3d const seedInSlice = vol2slice(seeds[index].cast<double>(), axes, dims);
        int const u = int(seedInSlice.x()), v = int(seedInSlice.y());
        // A region that would cross the border is skipped rather than cropped, so a marker close
        // to the edge of the slice is not measured.
        if (!regionSize || u - hx < 0 || u + hx >= sliceImage->width() || v - hy < 0 ||
            v + hy >= sliceImage->height())
            return std::nullopt;
        for (int j = 0; j < size.y(); ++j)
            for (int i = 0; i < size.x(); ++i)
                work.values.setValue(sliceImage->value(u - hx + i, v - hy + j), i, j);

        std::unique_ptr<TypedImage<float>> values =
            ImageProcessing::createFloat(work.values, ImageProcessing::UnitInterval);
        if (!values || !ImageProcessing::computeGradient2D(values.get(), &work.ga, &work.gb))
            return std::nullopt;
        // The magnitude covers just the two in-plane components; the third gradient image belongs
        // to the 3D refinement.
        magnitudeOf({&work.ga, &work.gb}, work.magnitude);
        std::vector<ImageProcessing::Edge2D> edges;
        ImageProcessing::computeSubpixelEdgeLocationAndOrientation2D(&work.magnitude, &work.ga, &work.gb,
                                                                     float(minContrast), edges);
        std::vector<Eigen::Vector2d> const inward =
            inwardLocations(edges, Eigen::Vector2d(0.5 * size.x(), 0.5 * size.y()));

        std::vector<Eigen::Vector2d> worldPoints;
        double z = 0.0;
        for (Eigen::Vector2d const& p : inward) {
            // Edge locations count from the region's corner, so the corner's slice position is
            // added. The third component is the one the seed was mapped to, so a reversed slicing
            // axis is mirrored twice and returns to the seed's own index.
            Eigen::Vector3d const inSlice(p.x() + u - hx, p.y() + v - hy, seedInSlice.z());
            Eigen::Vector3d const world = image->pixelToWorld(slice2vol(inSlice, axes, dims));
            // The circle is fitted in world x and y only. The height is taken from the last point;
            // without any point it stays 0, but then there are too few points for a fit.
            worldPoints.push_back(world.head<2>());
            z = world.z();
        }
        return circleMarker(worldPoints, z, tolerance);
    });
}

// Gathers the matches of one slice or of a scan through the volume and thins them in three
// dimensions. After an abort the output list is left as it came, so a partial scan yields no
// seeds.
void FiducialExtractionAlgorithm::detectFiducials3D(std::vector<Eigen::Vector3d>& centers) {
    if (abortRequested()) return;
    std::vector<Match> candidates;
    if (sliceSphere) {
        std::vector<Eigen::Vector3d> found;
        std::vector<double> scores;
        // Only the configured slice is scanned, and each centre found there seeds the fit of a
        // whole sphere.
        detectFiducials2D(slice, found, &scores);
        for (std::size_t i = 0; i < found.size(); ++i) candidates.push_back({found[i], scores[i]});
    } else {
        Eigen::Vector3i dims, axes;
        Eigen::Vector3d spacing;
        getSliceImage(0, dims, axes, spacing);  // only for the sizes and axes
        // The number of slices is taken along the slicing axis, which is z or y depending on the
        // orientation. A step of 2 over 101 slices gives 51 visits.
        std::int64_t const scanned = scannedSliceCount(dims[std::abs(axes[2])], sliceStep);
        int const team = Threading::ParallelTeam::size(scanned * Threading::ParallelTeam::kWorkPerThread);
        // One workspace per possible thread, indexed by thread number; the loop below asks for the
        // same team size, so the index stays in range.
        std::vector<SliceWorkspace> workspaces(static_cast<std::size_t>(team));
        // Slices cost unequal time (those crossing markers have candidates to score), so each thread
        // takes the next free slice; the matches are kept per slice and joined in slice order, so the
        // result does not depend on which thread scanned what.
        std::vector<std::vector<Match>> perSlice(static_cast<std::size_t>(scanned));
        Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (std::int64_t k = 0; k < scanned; ++k) {
            failure.run([&] {
                // With a step of 2 the iterations 0, 1 and 2 visit the slices 0, 2 and 4.
                int const scannedSlice = int(k * sliceStep);
                beforeAbortCheck(AbortCheck::ScannedSlice, scannedSlice);
                // Leaves only this iteration, as an OpenMP loop cannot be broken off. Later
                // iterations end here as well while the request stands.
                if (abortRequested()) return;
                std::vector<Eigen::Vector3d> found;
                std::vector<double> scores;
                std::size_t const thread = std::size_t(omp_get_thread_num());
                detectFiducials2D(scannedSlice, found, &scores, workspaces[thread]);
                std::vector<Match>& own = perSlice[std::size_t(k)];
                for (std::size_t i = 0; i < found.size(); ++i) own.push_back({found[i], scores[i]});
            });
        }
        // Rethrown before the lists are joined, so results of a failed scan are not used.
        failure.rethrow();
        if (abortRequested()) return;
        for (std::vector<Match> const& own : perSlice)
            candidates.insert(candidates.end(), own.begin(), own.end());
    }

    TypedImage<unsigned short> const& volume = *volumeOf(image);
    Eigen::Vector3d const s = volume.spacing();
    // The same marker shows up on several neighbouring slices. Suppression over half a diameter
    // along all three axes, slicing direction included, leaves its best-scoring hit: 6 units at
    // spacing 0.5 suppress up to 6 voxels away.
    Eigen::Vector3i const radius(suppressionDistance(diameter, s.x(), volume.width()),
                                 suppressionDistance(diameter, s.y(), volume.height()),
                                 suppressionDistance(diameter, s.z(), volume.slices()));
    centers.clear();
    for (Match const& match : selectMatches(std::move(candidates), radius)) centers.push_back(match.center);
}

// Follows the same course as the 2D measurement, but cuts a box from the volume itself and fits a
// sphere, so no mapping between slice and volume is needed.
void FiducialExtractionAlgorithm::computeFiducial3D(Eigen::Vector3d const& point, double roiSize) {
    TypedImage<unsigned short> const* volume = volumeOf(image);
    if (!volume) return;
    Eigen::Vector3d const s = volume->spacing();

    std::vector<Eigen::Vector3i> const seeds =
        refinementSeeds(globalDetection, *image, point,
                        [&](std::vector<Eigen::Vector3d>& candidates) { detectFiducials3D(candidates); });

    // The box around each seed; a box larger than the volume fits nowhere.
    std::optional<Eigen::Vector3i> const boxSize =
        windowInside<3>(Eigen::Vector3d(regionPixelCount(roiSize, s.x()), regionPixelCount(roiSize, s.y()),
                                        regionPixelCount(roiSize, s.z())),
                        volume->dimensions());
    Eigen::Vector3i const size = boxSize ? *boxSize : Eigen::Vector3i(0, 0, 0);
    // The box size is odd along each axis, so the whole-number half leaves the seed voxel exactly
    // in the middle.
    Eigen::Vector3i const half = size / 2;

    // The smallest voxel edge: inliers lie closer than this to the sphere's surface.
    double const tolerance = s.minCoeff();
    refineSeeds(seeds.size(), size, [&](std::size_t index, RegionImages& work) -> std::optional<Fiducial> {
        Eigen::Vector3i const first = seeds[index] - half;
        Eigen::Vector3i const last = seeds[index] + half;
        // Both corners belong to the box, so the last one must stay below the sizes. As in 2D, a
        // box that crosses the border is skipped.
        if (!boxSize || (first.array() < 0).any() || (last.array() >= volume->dimensions().array()).any())
            return std::nullopt;
        for (int l = 0; l < size.z(); ++l)
            for (int j = 0; j < size.y(); ++j) {
                unsigned short const* row =
                    volume->pointer() + volume->index(first.x(), first.y() + j, first.z() + l);
                // Voxels are contiguous only along x, so the box is copied row by row.
                std::copy(row, row + size.x(), work.values.pointer() + work.values.index(0, j, l));
            }

        std::unique_ptr<TypedImage<float>> values =
            ImageProcessing::createFloat(work.values, ImageProcessing::UnitInterval);
        // A failed conversion or gradient costs only this seed; the others are still refined.
        if (!values || !ImageProcessing::computeGradient3D(values.get(), &work.ga, &work.gb, &work.gc))
            return std::nullopt;
        magnitudeOf({&work.ga, &work.gb, &work.gc}, work.magnitude);
        std::vector<ImageProcessing::Edge3D> edges;
        ImageProcessing::computeSubpixelEdgeLocationAndOrientation3D(&work.magnitude, &work.ga, &work.gb,
                                                                     &work.gc, float(minContrast), edges);
        std::vector<Eigen::Vector3d> const inward =
            inwardLocations(edges, Eigen::Vector3d(0.5 * size.cast<double>()));

        std::vector<Eigen::Vector3d> worldPoints;
        for (Eigen::Vector3d const& p : inward)
            worldPoints.push_back(image->pixelToWorld(p + first.cast<double>()));
        return sphereMarker(worldPoints, tolerance);
    });
}

// Turns an accepted circle into a marker. The fit works in the plane, so the height is handed in
// separately.
std::optional<FiducialExtractionAlgorithm::Fiducial> FiducialExtractionAlgorithm::circleMarker(
    std::vector<Eigen::Vector2d> const& points, double z, double tolerance) {
    std::optional<Eigen::Vector3d> const circle = fittedMarker<2>(*this, points, tolerance);
    if (!circle) return std::nullopt;
    // The fitted vector is (x, y, radius), so its z component is the radius and not a height.
    return Fiducial{Eigen::Vector3d(circle->x(), circle->y(), z), circle->z()};
}

std::optional<FiducialExtractionAlgorithm::Fiducial> FiducialExtractionAlgorithm::sphereMarker(
    std::vector<Eigen::Vector3d> const& points, double tolerance) {
    std::optional<Eigen::Vector4d> const sphere = fittedMarker<3>(*this, points, tolerance);
    if (!sphere) return std::nullopt;
    // Here the first three components are the centre and the fourth is the radius.
    return Fiducial{sphere->head<3>(), sphere->w()};
}

double FiducialExtractionAlgorithm::fitCircleToPointCloud(std::vector<Eigen::Vector2d> const& points,
                                                          Eigen::Vector3d& circle,
                                                          std::vector<Eigen::Vector2d>& inliers,
                                                          double tolerance, double hint) {
    // The wrapper supplies the last argument of the circle fit, which the common fitter signature
    // does not have, and passes the result on, where 0 means success.
    Fitter<2> const fitter = [](std::vector<Eigen::Vector2d> const& sample, Eigen::Vector2d& center,
                                double& radius, bool* fix, double* error) {
        return Geometry::fitCircle(sample, center, radius, fix, error, false);
    };
    return ransacFit<2>(points, circle, inliers, tolerance, hint, fitter);
}

double FiducialExtractionAlgorithm::fitSphereToPointCloud(std::vector<Eigen::Vector3d> const& points,
                                                          Eigen::Vector4d& sphere,
                                                          std::vector<Eigen::Vector3d>& inliers,
                                                          double tolerance, double hint) {
    // The sphere fit can be called with the fitter's own arguments, so it needs no wrapper.
    Fitter<3> const fitter = &Geometry::fitSphere;
    return ransacFit<3>(points, sphere, inliers, tolerance, hint, fitter);
}

}  // namespace Kalvenor
