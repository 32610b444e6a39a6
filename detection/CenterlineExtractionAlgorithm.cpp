/*
 * Finds the centreline of a vessel by running fast marching fronts over a speed image made from
 * the volume. A run checks settings and points, then crops, resamples, windows and filters a
 * private float copy and scales the result into speeds. Each pair of neighbouring points gets its
 * own front, and the traced paths are joined in world coordinates and resampled. `compute` needs
 * the points to be set beforehand, while the speed image alone can be built without them. Failures
 * pass through one helper that logs and sets the status; listeners are signalled only when
 * `compute` succeeds.
 */
#include "detection/CenterlineExtractionAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/filter/GlConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/LevelSet.h"

namespace Kalvenor {

namespace {

std::string numberText(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

/// The 3x3x3 Laplacian: 1 for the six face neighbours, 0.5 for the twelve edge neighbours, 0.25 for
/// the eight corners and -14 for the centre (the weights sum to 0).
std::unique_ptr<TypedImage<float>> laplacianKernel() {
    auto kernel = TypedImage<float>::zeros({3, 3, 3}, 1);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                // The number of axes on which the cell differs from the centre, used as the index
                // into the weights: 0 centre, 1 face, 2 edge, 3 corner. An area of equal intensity
                // filters to 0 whatever its brightness.
                int const offCentre = std::abs(x - 1) + std::abs(y - 1) + std::abs(z - 1);
                static constexpr float weights[] = {-14.0f, 1.0f, 0.5f, 0.25f};
                kernel->setValue(weights[offCentre], x, y, z);
            }
    return kernel;
}

/// A continuous voxel position moved into the volume's box of voxel centres.
Eigen::Vector3d clampToVolume(Eigen::Vector3d const& voxel, Eigen::Vector3i const& size) {
    // On an axis of 10 voxels the centres run from 0 to 9, so 9.4 becomes 9 and -0.3 becomes 0.
    return voxel.cwiseMax(Eigen::Vector3d::Zero()).cwiseMin((size - Eigen::Vector3i::Ones()).cast<double>());
}

}  // namespace

CenterlineExtractionAlgorithm::CenterlineExtractionAlgorithm(SharedImage* image) : m_image(image) {}

CenterlineExtractionAlgorithm::~CenterlineExtractionAlgorithm() = default;

// With a null `algorithm` this only answers whether the data fits. Otherwise the caller receives a
// new object through a raw pointer, and the set's first frame has to outlive it.
bool CenterlineExtractionAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(Data::Volume, 0);
    if (!set || set->size() < 1) return false;
    if (algorithm) {
        auto* created = new CenterlineExtractionAlgorithm(set->get(0));
        // The set it works on, where panels find the data to annotate.
        created->setInput(DataList({set}));
        *algorithm = created;
    }
    return true;
}

// Bounds are not applied here: `checkSettings` tests the resolution and the sample count when a
// run starts. The keys are shared with `configuration` and the controller's form, so a renamed key
// has to change in all three places.
void CenterlineExtractionAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("Bright", m_bright);
    properties->param("Minimum LUT", m_minimumLut);
    properties->param("Maximum LUT", m_maximumLut);
    properties->param("computeMode", m_computeMode);
    properties->param("Isotropic Constant", m_isotropicConstant);
    properties->param("Working Resolution", m_workingResolution);
    properties->param("Cropping Margin", m_croppingMargin);
    properties->param("Centerline Samples", m_centerlineSamples);
}

void CenterlineExtractionAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("Bright", m_bright);
    properties->setParam("Minimum LUT", m_minimumLut);
    properties->setParam("Maximum LUT", m_maximumLut);
    properties->setParam("computeMode", m_computeMode);
    properties->setParam("Isotropic Constant", m_isotropicConstant);
    properties->setParam("Working Resolution", m_workingResolution);
    properties->setParam("Cropping Margin", m_croppingMargin);
    properties->setParam("Centerline Samples", m_centerlineSamples);
}

// The old centreline belongs to the old points and goes with them; the speed image and the action
// map stay.
void CenterlineExtractionAlgorithm::setInitPoints(std::vector<Eigen::Vector3d> const& points) {
    m_initPoints = points;
    m_centerline.clear();
}

SharedImage* CenterlineExtractionAlgorithm::retrieveProbability() {
    return m_probability.release();
}

SharedImage* CenterlineExtractionAlgorithm::retrieveActionMap() {
    return m_actionMap.release();
}

// Returns nothing, so `void` methods can write `return fail(...)`; the `bool` ones need their own
// `return false` after it.
void CenterlineExtractionAlgorithm::fail(int status, std::string const& text) {
    KALVENOR_LOG(Log::Error, "", text);
    setStatus(status);
}

// Reads `m_image` without a test, so callers check it for null first.
bool CenterlineExtractionAlgorithm::checkSettings() {
    ImageDescriptor const& descriptor = m_image->descriptor();
    double const finestSpacing = descriptor.spacing.minCoeff();
    double const largestExtent = descriptor.extent().maxCoeff();
    // The negated comparison also refuses NaN, for which `> 0.0` is false; the resolution test
    // below is built the same way.
    if (!(finestSpacing > 0.0) || !std::isfinite(largestExtent)) {
        fail(2, "The centreline extraction needs an image with a positive spacing");
        return false;
    }
    // How fine the grid may be depends on the crop too: `workingGridFits` checks it once that is
    // known.
    if (!(m_workingResolution > 0.0 && m_workingResolution <= largestExtent)) {
        fail(2, "Invalid setting 'Working Resolution' " + numberText(m_workingResolution) +
                    " (must be above 0 and at most " + numberText(largestExtent) +
                    ", the image's largest extent, in millimetres)");
        return false;
    }
    // The bound stays between 2 and the largest `int`, so even a one-voxel image accepts the two
    // samples a line needs.
    auto const mostSamples = std::uint64_t(std::max<std::uint64_t>(
        2, std::min<std::uint64_t>(descriptor.pixelCount(), std::numeric_limits<int>::max())));
    // The test against 2 comes first, so a negative count is never converted into a huge unsigned
    // number.
    if (m_centerlineSamples < 2 || std::uint64_t(m_centerlineSamples) > mostSamples) {
        fail(2, "Invalid setting 'Centerline Samples' " + std::to_string(m_centerlineSamples) +
                    " (must be from 2 to " + std::to_string(mostSamples) + ", the image's voxel count)");
        return false;
    }
    return true;
}

bool CenterlineExtractionAlgorithm::workingGridFits(Eigen::Vector3i const& croppedSize) {
    // The resampling's grid: round(size x spacing / resolution) voxels along each axis longer than
    // one voxel. In double, so that nothing overflows before the comparison.
    Eigen::Vector3d const spacing = m_image->descriptor().spacing;
    auto voxelsAt = [&](double resolution) {
        double voxels = 1.0;
        // An axis of one voxel counts as 1, and the inner `max` keeps a coarse resolution from
        // rounding an axis down to no voxels.
        for (int axis = 0; axis < 3; ++axis)
            if (croppedSize[axis] > 1)
                voxels *= std::max(1.0, std::round(croppedSize[axis] * spacing[axis] / resolution));
        return voxels;
    };
    double const cropped = croppedSize.cast<double>().prod();
    // At 1 mm spacing a crop of 100 x 100 x 50 holds 500,000 voxels. A resolution of 0.5 mm gives
    // 200 x 200 x 100 = 4,000,000, exactly 8 times as many and accepted; 0.25 mm gives 32,000,000
    // and is refused.
    double const most = std::max(kMostWorkingVoxelsPerVoxel * cropped, voxelsAt(kDefaultWorkingResolution));
    double const voxels = voxelsAt(m_workingResolution);
    if (voxels <= most) return true;
    fail(2, "Invalid setting 'Working Resolution' " + numberText(m_workingResolution) +
                ": the working image would hold " + numberText(voxels) + " voxels, at most " +
                numberText(most) + " (8 times the cropped image's, or as many as at " +
                numberText(kDefaultWorkingResolution) + " mm) are accepted");
    return false;
}

void CenterlineExtractionAlgorithm::cropAmounts(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const {
    lower = upper = Eigen::Vector3i::Zero();
    // A NaN margin fails this comparison too and, like a negative one, leaves both amounts at
    // zero.
    if (!(m_croppingMargin >= 0.0) || m_initPoints.empty()) return;
    // The points' voxel box grown by the margin times its own extent on every side.
    Eigen::Vector3i const size = m_image->descriptor().dimensions();
    Eigen::Vector3i lo = Eigen::Vector3i::Constant(std::numeric_limits<int>::max());
    Eigen::Vector3i hi = Eigen::Vector3i::Constant(-std::numeric_limits<int>::max());
    for (Eigen::Vector3d const& point : m_initPoints) {
        Eigen::Vector3d const voxel = m_image->worldToPixel(point);
        for (int axis = 0; axis < 3; ++axis) {
            // Adding 0.5 and truncating rounds to the nearest voxel only because no coordinate
            // lies below -0.5.
            int const index = int(voxel[axis] + 0.5);  // inside the image: `pointsInside`
            lo[axis] = std::min(lo[axis], index);
            hi[axis] = std::max(hi[axis], index);
        }
    }
    for (int axis = 0; axis < 3; ++axis) {
        // In double, so that no margin overflows; an empty extent grows by nothing.
        double const extent = hi[axis] - lo[axis];
        // An infinite margin passes the test at the top, and 0 times infinity would be NaN, hence
        // the separate case.
        double const grow = extent > 0.0 ? extent * m_croppingMargin : 0.0;
        // For points at voxels 40 and 60 of 100 and a margin of 1, the extent and the growth are
        // 20. The box runs from 20 to 80, so 20 voxels are removed at the low end and 100 - 1 - 80
        // = 19 at the high end.
        double first = std::max(std::trunc(lo[axis] - grow + 0.5), 0.0);
        double last = std::min(std::trunc(hi[axis] + grow + 0.5), double(size[axis] - 1));
        // Points drawn on one slice span no voxel across it; the 3x3x3 Laplacian needs three
        // (where the image has them), or the box would be a plane it cannot filter.
        while (last - first < 2.0 && (first > 0.0 || last < size[axis] - 1)) {
            // Grows upwards first and then downwards if still short: slice 30 becomes 29 to 31,
            // slice 0 becomes 0 to 2. In an image of two slices the loop ends at 0 to 1, because
            // neither end can move.
            if (last < size[axis] - 1) last += 1.0;
            if (last - first < 2.0 && first > 0.0) first -= 1.0;
        }
        lower[axis] = int(first);
        upper[axis] = size[axis] - 1 - int(last);
    }
}

// Without points the position check passes and the whole image is used. The outcome shows in the
// status only; `outputChanged` is not emitted here.
void CenterlineExtractionAlgorithm::computeProbability() {
    setStatus(-1);
    if (!m_image) return fail(3, "The centreline extraction has no image");
    if (checkSettings() && pointsInside()) buildProbability();
}

bool CenterlineExtractionAlgorithm::pointsInside() {
    Eigen::Vector3d const box = m_image->descriptor().dimensions().cast<double>();
    for (Eigen::Vector3d const& point : m_initPoints) {
        Eigen::Vector3d const voxel = m_image->worldToPixel(point);
        // Voxel centres sit on whole numbers, so an axis of 10 voxels covers -0.5 to 9.5. Asking
        // for "not inside" instead of "outside" refuses NaN coordinates as well.
        if (!((voxel.array() >= -0.5).all() && (voxel.array() <= box.array() - 0.5).all())) {
            fail(2, "An initial point of the centreline lies outside the image");
            return false;
        }
    }
    return true;
}

// Relies on `checkSettings` and `pointsInside` having passed: the crop converts point coordinates
// to `int`, and the grid size is a division by the resolution.
bool CenterlineExtractionAlgorithm::buildProbability() {
    Eigen::Vector3i lower, upper;
    cropAmounts(lower, upper);
    // Decided before the copy is made, so a grid that is too fine costs no image memory.
    if (!workingGridFits(m_image->descriptor().dimensions() - lower - upper)) return false;
    MemImage const* input = m_image->mem();
    // The crop and the resampling work in place (`setCreateNew(false)`), so they get a copy and
    // `m_image` keeps its values and size.
    std::unique_ptr<TypedImage<float>> copy =
        input ? ImageProcessing::createFloat(*input, ImageProcessing::StoredValues) : nullptr;
    if (!copy) {
        fail(1, "The centreline extraction cannot read the image");
        return false;
    }
    SharedImageSet working{std::shared_ptr<Image>(std::move(copy))};
    // The matrix places the copy in the world; the points are later mapped into the working grid
    // through it.
    working.setMatrix(m_image->matrix());

    // The crop (without points there is no box, and the whole image is used).
    if ((lower.array() > 0).any() || (upper.array() > 0).any()) {
        BasicImageProcessing crop(&working);
        crop.setMode(BasicImageProcessing::Crop);
        crop.setCropParams(lower, upper);
        crop.setCreateNew(false);
        crop.compute();
        if (crop.status() != 0) {
            fail(1, "The centreline extraction could not crop the image around the points");
            return false;
        }
    }

    // Follows the crop, so that only the box judged by `workingGridFits` is resampled.
    BasicImageProcessing resampling(&working);
    resampling.setMode(BasicImageProcessing::Resample);
    resampling.setResampling(m_workingResolution, m_workingResolution, m_workingResolution);
    resampling.setCreateNew(false);
    resampling.compute();
    SharedImage* workingImage = working.size() == 1 ? working.get(0) : nullptr;
    MemImage* values = workingImage ? workingImage->mem() : nullptr;
    if (resampling.status() != 0 || !values) {
        fail(1, "The centreline extraction could not resample the image to the working resolution");
        return false;
    }

    // Original intensities clamped to the window (the maximum wins), negated for dark vessels.
    for (std::size_t i = 0, n = values->elementCount(); i < n; ++i) {
        // Turns the stored value back into the original intensity, the unit of the window limits:
        // 600 stored with scale 0.5 and shift 1000 is 600 / 0.5 - 1000 = 200.
        double value = values->element(i) / values->scale() - values->shift();
        value = std::max(value, double(m_minimumLut));
        value = std::min(value, double(m_maximumLut));
        values->setElement(i, m_bright ? value : -value);
    }
    // The elements now hold the intensities themselves, so the mapping becomes the identity. It
    // has to wait until after the loop, which still reads the old shift and scale.
    values->setShift(0.0);
    values->setScale(1.0);
    workingImage->setDirtyMem();

    // Failures above leave the previous speed image in place; from here on there is none until the
    // new one is finished.
    m_probability.reset();
    // A second image on the same grid takes the filter's result, so the filter does not write into
    // the image it reads.
    std::unique_ptr<TypedImage<float>> filtered =
        ImageProcessing::createFloat(*values, ImageProcessing::StoredValues);
    if (!filtered) {
        fail(1, "The centreline extraction ran out of memory for the speed image");
        return false;
    }
    auto probability = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(filtered)));
    probability->setMatrix(workingImage->matrix());

    // The context has to be current before the textures are requested and the filter runs.
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) {
        fail(1, "The centreline extraction needs the OpenGL context");
        return false;
    }
    auto const texture = std::dynamic_pointer_cast<GlImage>(workingImage->gl());
    auto const output = std::dynamic_pointer_cast<GlImage>(probability->gl());
    GlConvolutionFilter laplacian(nullptr);
    laplacian.setKernel(*laplacianKernel());
    if (!texture || !output || !laplacian.compute(*texture, *output)) {
        fail(1, "The centreline extraction could not filter the image on the GPU");
        return false;
    }
    // The result exists only in the texture so far; `sync` has to bring it into memory before the
    // value range is read.
    probability->setDirtyGl();
    MemImage* speed = probability->sync() ? probability->mem() : nullptr;
    if (!speed) {
        fail(1, "The centreline extraction could not read the filtered image back");
        return false;
    }

    // The speed: 1 where the Laplacian is lowest, never below the isotropic constant.
    auto const [minimum, maximum] = speed->valueRange();
    // Infinite for a constant image or a range too small to invert, which is why the test comes
    // before any use of it.
    double const scale = 1.0 / (maximum - minimum);
    if (!(maximum > minimum) || !std::isfinite(scale)) {
        fail(2, "The filtered image is constant: no vessel to follow in the cropped, windowed image");
        return false;
    }
    float* p = static_cast<float*>(speed->data());
    auto const count = std::int64_t(speed->elementCount());
    // With a positive constant no voxel has speed 0, where a front could not advance at all.
    float const floor = m_isotropicConstant;
#pragma omp parallel for schedule(static) num_threads(Threading::ParallelTeam::size(count))
    for (std::int64_t i = 0; i < count; ++i) {
        // For a range of -400 to 100, -400 maps to 1, -150 to 0.5 and 100 to 0, which the default
        // constant lifts to 0.05. The floor is applied last, so it wins over the cap of 1.
        auto value = float((maximum - p[i]) * scale);
        value = std::min(value, 1.0f);
        p[i] = std::max(value, floor);
    }
    probability->setDirtyMem();
    m_probability = std::move(probability);
    return true;
}

// All checks run before any image work, so a refused run leaves the earlier results as they were.
// The status stays -1 when everything succeeds.
void CenterlineExtractionAlgorithm::compute() {
    setStatus(-1);
    if (!m_image) return fail(3, "The centreline extraction has no image");
    if (!checkSettings()) return;
    if (m_initPoints.empty())
        return fail(3, "The centreline extraction has no initial points (a line annotation on the image)");
    if (m_initPoints.size() < 2)
        return fail(2, "The centreline extraction needs at least two initial points");
    if (!pointsInside()) return;

    Progress::Task task(progress(), int(m_initPoints.size()), "Computing...");
    if (!buildProbability()) return;
    m_centerline.clear();

    SharedImage& probability = *m_probability;
    Eigen::Vector3i const size = probability.descriptor().dimensions();
    float const* speed = static_cast<float const*>(probability.mem()->data());
    bool const marching = m_computeMode == -1 || m_computeMode > 0;
    // Each tracing mode is also a marching mode, so a path always has an action map to follow. In
    // mode 0 the loop below only advances the progress.
    bool const tracing = m_computeMode == -1 || m_computeMode > 1;
    // The panel shows the action map in modes 1 and 2 and above, where it keeps every voxel's time;
    // otherwise only the path needs it, and the front stops at the target (after a fifth to a third
    // of the cropped voxels on vessel images).
    bool const wholeMap = m_computeMode != -1;
    std::vector<Eigen::Vector3d> joined;
    // Pairs are taken from the end because each path is traced backwards: points 0, 1, 2 give the
    // path from 2 to 1, then from 1 to 0, and they join without being reversed.
    for (int i = int(m_initPoints.size()) - 2; i >= 0; --i) {
        task.incrementStep();
        if (!marching) continue;
        // Points may lie up to half a working voxel beyond the outer voxel centres.
        Eigen::Vector3d const seed = clampToVolume(probability.worldToPixel(m_initPoints[i]), size);
        Eigen::Vector3d const target = clampToVolume(probability.worldToPixel(m_initPoints[i + 1]), size);
        // The clone supplies a float buffer of the right size. Each pair needs a new one, because
        // it is moved into the action map below.
        std::unique_ptr<MemImage> times = probability.mem()->clone();
        auto* arrival = static_cast<float*>(times->data());
        std::size_t reached = 0;
        if (!LevelSet::FastMarching3D<float>(arrival, size.x(), size.y(), size.z(), {seed}, speed, target,
                                             -1.0, nullptr, !wholeMap, &reached))
            return fail(1, "The fast marching from an initial point reached nothing");
        KALVENOR_LOG(Log::Debug, "",
                     "The fast marching reached " + std::to_string(reached) + " of " +
                         std::to_string(times->elementCount()) + " voxels");
        float largest = 0.0f;
        // Infinity marks voxels the front did not reach; the comparison keeps it out of the
        // maximum.
        for (std::size_t k = 0, n = times->elementCount(); k < n; ++k)
            if (arrival[k] <= std::numeric_limits<float>::max()) largest = std::max(largest, arrival[k]);
        // Unreached voxels end just above the latest arrival, for example 500.5 when that is 500.
        // The map becomes finite, and a path descending the times is not drawn into them.
        for (std::size_t k = 0, n = times->elementCount(); k < n; ++k)
            if (arrival[k] == std::numeric_limits<float>::infinity()) arrival[k] = 1.001f * largest;
        // Replaces the map of the previous pair, so the one left after the loop belongs to the
        // first two points.
        m_actionMap = std::make_unique<SharedImage>(std::move(times));
        m_actionMap->setMatrix(probability.matrix());
        m_actionMap->setDirtyMem();

        if (!tracing) continue;
        std::vector<Eigen::Vector3d> path;
        LevelSet::TracePath3DDiscrete<float>(static_cast<float const*>(m_actionMap->mem()->data()), size.x(),
                                             size.y(), size.z(), seed, target, path);
        // Skipping the first entry of each path keeps the point shared by two neighbouring pairs
        // from entering twice.
        for (std::size_t k = 1; k < path.size(); ++k) joined.push_back(probability.pixelToWorld(path[k]));
    }
    if (tracing) {
        if (joined.empty()) return fail(1, "No centreline path was found between the initial points");
        // One spline covers all pairs, so the samples are spread over the whole line and not
        // counted per pair.
        Spline(joined).getUniformSamples(m_centerlineSamples, m_centerline, 1e-10);
    }
    // Every failure has returned before this point, so listeners find finished results.
    outputChanged.emitSignal();
}

}  // namespace Kalvenor
