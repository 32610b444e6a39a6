/*
 * Segments the focused frame of an image from seed labels: it cuts the region around the seeds out
 * of copies of the frames, lets a `GraphLaplacianAlgorithm` solve on that cut-out, samples the
 * solution back into a full-size probability map and draws the contour of its 0.5 level into the
 * label map. `compute` runs these steps in order and begins with `prepareForComputation`, whose
 * outcome it turns into a status. The crop box, the cropped copies and the solver stay in members
 * between runs, so a run with the same box, frame and display window only gives the solver new
 * labels. The steps after the solve read the crop box that the preparation stored, so they must
 * not run before it.
 */
#include "segmentation/randomwalker/GraphBasedSegmentation.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <type_traits>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/MemoryBudget.h"
#include "host/core/util/Timer.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/LinearSampling.h"
#include "segmentation/randomwalker/GraphLaplacianAlgorithm.h"
#include "segmentation/randomwalker/VerboseLog.h"

namespace Kalvenor {

namespace {

/// The status of a cancelled run, the host's.
constexpr int kCancelled = 1000;

void error(std::string const& message) {
    KALVENOR_LOG(Log::Error, "", message);
}

/// Three integers in one row, each right-aligned to the widest.
std::string row(Eigen::Vector3i const& v) {
    // The width is that of the longest number, a minus sign included: (5, 120, 33) is padded to
    // three characters each, which gives "  5 120  33".
    std::size_t width = 0;
    for (int i = 0; i < 3; ++i) width = std::max(width, std::to_string(v[i]).size());
    std::ostringstream text;
    for (int i = 0; i < 3; ++i) text << (i ? " " : "") << std::setw(int(width)) << v[i];
    return text.str();
}

// Null sets are left out and the order image, labels, prior is kept, so the base class gets a list
// of two when there is no prior.
DataList inputList(SharedImageSet* image, SharedImageSet* labels, SharedImageSet* prior) {
    DataList list;
    for (SharedImageSet* set : {image, labels, prior})
        if (set) list.add(set);
    return list;
}

/// The clamp bounds in stored values of a type: saturated to its range, integers truncated.
template <typename T>
T storedBound(double value) {
    // `lowest`, not `min`: for floating-point types `min` is the smallest positive value, which
    // would cut off every negative intensity.
    double const low = double(std::numeric_limits<T>::lowest()), high = double(std::numeric_limits<T>::max());
    // NaN passes through `std::clamp` unchanged, and converting it to an integer type is
    // undefined, so it becomes 0 first.
    double const saturated = std::isnan(value) ? 0.0 : std::clamp(value, low, high);
    // For unsigned 8-bit, 300.7 gives 255, -3.2 gives 0 and 99.9 gives 99.
    return std::is_integral_v<T> ? T(std::trunc(saturated)) : T(saturated);
}

}  // namespace

// The three sets are held as plain pointers and have to outlive this object; the prior may be
// null. Each image frame starts with object label 1.
GraphBasedSegmentation::GraphBasedSegmentation(SharedImageSet* image, SharedImageSet* labels,
                                               SharedImageSet* prior)
    : Algorithm(inputList(image, labels, prior)),
      m_image(image),
      m_labels(labels),
      m_prior(prior),
      m_objectLabels(image ? std::size_t(image->size()) : 0, 1),
      m_superpixelSettings(std::make_unique<Properties>()) {
    if (!labels) return;
    // Label values must be plain: a frame stored with a scale is rewritten to its label values.
    for (int i = 0; i < labels->size(); ++i) {
        // Frames of another pixel type are passed over here; `prepareForComputation` refuses such
        // a frame when it is the focused one.
        auto* frame = dynamic_cast<TypedImage<unsigned char>*>(labels->mem(i));
        if (!frame || frame->scale() == 1.0) continue;
        double const scale = frame->scale();
        unsigned char* values = frame->pointer();
        for (std::uint64_t k = 0; k < frame->elementCount(); ++k) {
            // Rounds to the nearest label: 200 stored with scale 100 is 2 + 0.5, truncated to 2.
            // Results above 255 keep their low eight bits, and a scale of 0, which gives infinity
            // or NaN, turns the pixel into 0.
            double const value = std::trunc(double(values[k]) / scale + 0.5);
            values[k] = std::isfinite(value) ? (unsigned char)(std::int64_t(value) & 0xff) : 0;
        }
        // The scale has to become 1 along with the pixels, or the values just converted would be
        // divided by it again on the next read.
        frame->setScale(1.0);
        labels->get(i)->setDirtyMem();
        labels->get(i)->notifyChanged();
    }
}

GraphBasedSegmentation::~GraphBasedSegmentation() {
    // The inner solver reads the cropped frames: it goes first.
    m_solver.reset();
    m_probability.reset();
    m_superpixelSettings.reset();
    m_croppedLabels.reset();
    m_croppedImage.reset();
    m_croppedPrior.reset();
    m_snapshot.reset();
}

// With a null `algorithm` this is a pure check. Otherwise the caller receives a new object that it
// has to delete, built on the first set as image and the second as label map, without a prior.
bool GraphBasedSegmentation::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 2) return false;
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (sets.size() != 2) return false;
    Image const* image = sets[0]->img(-1);
    Image const* labels = sets[1]->img(-1);
    if (!image || !labels || labels->channels() != 1 || labels->pixelType() != UnsignedByte) return false;
    if (!image->compatible(*labels, true, false, true)) return false;
    if (algorithm) *algorithm = new GraphBasedSegmentation(sets[0], sets[1], nullptr);
    return true;
}

// Uses the same keys as `configuration`. A setting added to one of the two has to be added to the
// other, and to `solverSettings` if the inner solver needs it. `superpixels` and `autoCrop` are
// not carried by these properties.
void GraphBasedSegmentation::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("Solver ID", solverId);
    properties->param("Solver Iterations", solverIterations);
    properties->param("Adaptiveness", adaptiveness);
    properties->param("Solver Tolerance", solverTolerance);
    properties->param("Num Levels", numLevels);
    properties->param("Min Level", minLevel);
    properties->param("Prior Weight", priorWeight);
    properties->param("Export Probability", exportProbability);
    properties->param("Verbose", verbose);
    properties->param("Auto-Accept Segmentation", autoAcceptSegmentation);
}

void GraphBasedSegmentation::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("Solver ID", solverId);
    properties->setParam("Solver Iterations", solverIterations);
    properties->setParam("Adaptiveness", adaptiveness);
    properties->setParam("Solver Tolerance", solverTolerance);
    properties->setParam("Num Levels", numLevels);
    properties->setParam("Min Level", minLevel);
    properties->setParam("Prior Weight", priorWeight);
    properties->setParam("Export Probability", exportProbability);
    properties->setParam("Verbose", verbose);
    properties->setParam("Auto-Accept Segmentation", autoAcceptSegmentation);
}

// Replaces the former superpixel settings as a whole instead of merging into them. They reach the
// solver through `solverSettings`, and only while `superpixels` is on.
void GraphBasedSegmentation::setSuperpixelsConfiguration(Properties const* properties) {
    if (!properties) return;
    if (!m_superpixelSettings) m_superpixelSettings = std::make_unique<Properties>();
    m_superpixelSettings->copyFrom(*properties, Properties::CopyClearFirst);
}

// A frame out of range, -1 for "no image" included, gives 0; the setter ignores such a frame.
int GraphBasedSegmentation::currentObjectLabel(int frame) const {
    return frame >= 0 && frame < int(m_objectLabels.size()) ? m_objectLabels[std::size_t(frame)] : 0;
}

void GraphBasedSegmentation::setCurrentObjectLabel(int label, int frame) {
    if (frame >= 0 && frame < int(m_objectLabels.size())) m_objectLabels[std::size_t(frame)] = label;
}

int GraphBasedSegmentation::focusedFrame() const {
    return m_image ? m_image->focusedIndex() : -1;
}

// Built anew on each call from the current members. It is used twice in a run that makes a new
// solver: at the end of the preparation and again just before the solve.
Properties GraphBasedSegmentation::solverSettings(int frame) const {
    Properties inner;
    inner.setParam("Graph Type", superpixels ? 1 : 0);
    // Merged before the settings below are set, so that the values of this class win where the
    // superpixel settings hold the same key.
    if (superpixels && m_superpixelSettings) inner.copyFrom(*m_superpixelSettings, Properties::CopyMerge);
    inner.setParam("Active Label", currentObjectLabel(frame));
    inner.setParam("Solver ID", solverId);
    inner.setParam("Solver Iterations", solverIterations);
    inner.setParam("Adaptiveness", adaptiveness);
    // The solver takes the tolerance as a power of ten: 0.001 becomes about -3. The tolerance has
    // to be above zero for the logarithm to be finite.
    inner.setParam("Solver Tolerance (Log)", std::log(solverTolerance) / std::log(10.0));
    inner.setParam("Num Levels", numLevels);
    inner.setParam("Min Level", minLevel);
    inner.setParam("Prior Weight", priorWeight);
    inner.setParam("Re-Use Solution", true);
    inner.setParam("Verbose", verbose);
    return inner;
}

// Takes the contour out of the focused frame, which need not be the frame the last result was
// computed for.
void GraphBasedSegmentation::clearResult() {
    if (!m_labels) return;
    int const frame = focusedFrame();
    MemImage* labels = frame >= 0 ? m_labels->mem(frame) : nullptr;
    if (!labels) return;
    // With a contour marker its record for the frame is used. Without one nothing is known of the
    // labels under the contour, so each 255 simply becomes 0.
    if (m_contourMarker) {
        m_contourMarker->removeFrom(*m_labels, frame);
    } else {
        for (std::uint64_t i = 0; i < labels->elementCount(); ++i)
            if (labels->element(i) == 255.0) labels->setElement(i, 0.0);
    }
    m_labels->get(frame)->setDirtyMem();
}

// Switching off drops the record, after which `clearResult` turns contour pixels into 0. Switching
// on a second time keeps the record already there.
void GraphBasedSegmentation::keepWhatTheContourCovers(bool keep) {
    if (!keep)
        m_contourMarker.reset();
    else if (!m_contourMarker)
        m_contourMarker = std::make_unique<RunContourMarker>();
}

// Null entries with a true return mean that no record is wanted; false means that one is wanted
// but could not be had, and the run has to stop.
bool GraphBasedSegmentation::contourEntries(int frame, std::uint64_t pixels,
                                            RunContourMarker::Entry*& entries) {
    entries = nullptr;
    if (!m_contourMarker) return true;
    entries = m_contourMarker->entries(frame, pixels);
    return entries != nullptr;
}

// Takes over the probability map and gives it the matrix of the label frame. The box is copied
// because a later preparation overwrites `m_cropOffset` and `m_cropSize` while this result is
// still held.
void GraphBasedSegmentation::keepResult(std::shared_ptr<Image> probability, int frame) {
    m_probability = std::make_unique<SharedImageSet>(std::move(probability));
    m_probability->setMatrix(m_labels->matrix(frame));
    m_probability->setName("Probability");
    m_resultFrame = frame;
    m_resultOffset = m_cropOffset;
    m_resultSize = m_cropSize;
}

void GraphBasedSegmentation::restoreLabelSnapshot(std::unique_ptr<SharedImageSet> snapshot) {
    m_snapshot = std::move(snapshot);
}

// Hands the map over and leaves none behind, so `takeOutput` has nothing to export until the next
// successful run.
std::unique_ptr<SharedImageSet> GraphBasedSegmentation::probabilityImage() {
    return std::move(m_probability);
}

// Zero until a preparation has built a solver.
std::size_t GraphBasedSegmentation::memoryEstimation(int level) const {
    return m_solver ? std::size_t(m_solver->memoryEstimation(level)) : 0;
}

// Exports a clone, so the map held here stays available to `probabilityImage`.
OwningDataList GraphBasedSegmentation::takeOutput() {
    OwningDataList output;
    if (exportProbability && m_probability) output.add(m_probability->clone());
    return output;
}

// Gives a frame only if the snapshot has as many frames as the label map and this one as many
// pixels, so that one running index is valid in both buffers.
TypedImage<unsigned char> const* GraphBasedSegmentation::snapshotFrame(int frame,
                                                                       std::uint64_t elementCount) const {
    if (!m_snapshot || !m_labels || m_snapshot->size() != m_labels->size()) return nullptr;
    auto const* snapshot = dynamic_cast<TypedImage<unsigned char> const*>(m_snapshot->mem(frame));
    return snapshot && snapshot->elementCount() == elementCount ? snapshot : nullptr;
}

// Finds the box around the seeds, widened by a margin. The label frame must already be known to be
// unsigned 8-bit, since the cast is unchecked. On false, `offset` and `size` are left unset.
bool GraphBasedSegmentation::findCropBox(int frame, Eigen::Vector3i& offset, Eigen::Vector3i& size) {
    auto const* labels = static_cast<TypedImage<unsigned char> const*>(m_labels->mem(frame));
    Eigen::Vector3i const extent = labels->dimensions();
    // Object label 1 gives inside seeds 1 and outside seeds 2. Both are reduced to one byte to be
    // comparable with the stored pixels.
    unsigned char const inside = (unsigned char)(currentObjectLabel(frame) & 0xff);
    unsigned char const outside = (unsigned char)((inside + 1) & 0xff);
    // Labels that an earlier burn-in gave other objects count as outside seeds too.
    TypedImage<unsigned char> const* snapshot = snapshotFrame(frame, labels->elementCount());

    // The box starts inverted, so the first seed found sets both of its corners.
    Eigen::Vector3i low = extent, high = Eigen::Vector3i::Constant(-1);
    std::uint64_t insideCount = 0, outsideCount = 0;
    unsigned char const* values = labels->pointer();
    std::size_t i = 0;
    for (int z = 0; z < extent.z(); ++z)
        for (int y = 0; y < extent.y(); ++y)
            for (int x = 0; x < extent.x(); ++x, ++i) {
                unsigned char const v = values[i];
                bool const counts =
                    v == inside || v == outside || (snapshot && snapshot->pointer()[i] != inside);
                if (!counts) continue;
                Eigen::Vector3i const p(x, y, z);
                low = low.cwiseMin(p);
                high = high.cwiseMax(p);
                (v == inside ? insideCount : outsideCount) += 1;
            }
    if (insideCount + outsideCount == 0) return false;
    // With inside seeds alone there is nothing to tell how far the object may reach, so the whole
    // frame is used; that still counts as success.
    if (outsideCount == 0 || !autoCrop) {
        offset = Eigen::Vector3i::Zero();
        size = extent;
        return true;
    }
    for (int axis = 0; axis < 3; ++axis) {
        double const r = m_cropMarginRatio;
        // Seeds from 40 to 60 with a ratio of 0.5 give a lower end of 40 - 10 = 30. The upper
        // margin is measured from that moved end: 60 + 15 = 75, which makes a size of 46. Both
        // ends are held within the frame.
        int lower = int(std::trunc(low[axis] - (high[axis] - low[axis]) * r + 0.5));
        lower = std::max(lower, 0);
        int upper = int(std::trunc(high[axis] + (high[axis] - lower) * r + 0.5));
        upper = std::min(upper, extent[axis] - 1);
        offset[axis] = lower;
        size[axis] = upper - lower + 1;
    }
    // A box one pixel thick along two or more axes is only a line or a point, so the whole frame
    // is taken instead. One thin axis is accepted, as in a single slice.
    if ((size.array() == 1).count() >= 2) {
        offset = Eigen::Vector3i::Zero();
        size = extent;
    }
    return true;
}

// Overwrites the pixels in place, so it must be given a private copy and not the frame the user
// sees.
void GraphBasedSegmentation::clampToWindow(SharedImage& frame, double window, double level) const {
    MemImage* memory = frame.mem();
    if (!memory) return;
    double const shift = memory->shift(), scale = memory->scale();
    // Window and level are in display values, the pixels in stored ones. Window 400 and level 40
    // with shift 0 and scale 1 bound the pixels to -160 and 240, which for unsigned 8-bit
    // saturates to 0 and 240.
    double const lowBound = (level - window / 2 + shift) * scale,
                 highBound = (level + window / 2 + shift) * scale;
    dispatchPixelType(memory->pixelType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        auto* typed = dynamic_cast<TypedImage<T>*>(memory);
        if (!typed) return;
        T const low = storedBound<T>(lowBound), high = storedBound<T>(highBound);
        T* values = typed->pointer();
        // A NaN pixel stays NaN, since every comparison with it is false.
        for (std::uint64_t i = 0; i < typed->elementCount(); ++i)
            values[i] = std::max(std::min(values[i], high), low);
    });
    frame.setDirtyMem();
}

void GraphBasedSegmentation::prepareForComputation() {
    // Set first, so that each early return below that names no other reason reports missing input.
    // Such a return leaves the solver of an earlier run in place, which is why `compute` checks
    // this value before it touches the solver.
    m_preparation = Preparation::NoInput;
    if (!m_image || !m_labels) return;
    int const f = focusedFrame();
    SharedImage* imageFrame = m_image->get(f);
    SharedImage* labelFrame = f >= 0 && f < m_labels->size() ? m_labels->get(f) : nullptr;
    if (!imageFrame || !labelFrame || !imageFrame->mem() || !labelFrame->mem()) return;
    MemImage const& imageMem = *imageFrame->mem();
    MemImage const& labelMem = *labelFrame->mem();
    // `elementCount` counts channels separately: 100 pixels with three channels are 300 elements,
    // and the label map has to have 100.
    if (imageMem.elementCount() / std::uint64_t(imageMem.channels()) != labelMem.elementCount()) {
        m_preparation = Preparation::CountMismatch;
        return;
    }
    // An equal count is not enough: 10 x 20 and 20 x 10 pixels have the same number, but one index
    // would mean different places. The unchecked casts to unsigned 8-bit in `findCropBox` and
    // `compute` rest on this test too.
    if (labelMem.pixelType() != UnsignedByte || labelMem.channels() != 1 ||
        labelMem.dimensions() != imageMem.dimensions()) {
        m_preparation = Preparation::BadLabels;
        return;
    }

    Eigen::Vector3i const extent = imageMem.dimensions();
    Eigen::Vector3i offset, size;
    if (!findCropBox(f, offset, size)) {
        m_preparation = Preparation::NoSeeds;
        return;
    }
    bool const crop = offset != Eigen::Vector3i::Zero() || size != extent;
    // Stays false when the box is the whole frame, so without a crop every preparation builds a
    // new solver.
    bool boxUnchanged = false;
    if (crop) {
        if (verbose && Log::isAccepted(Log::Info, "")) {
            int const cropped = size.x() * size.y() * size.z();
            int const whole = extent.x() * extent.y() * extent.z();
            logVerbose(true, "Cropping offset [", row(offset), "], size [", row(size), "], ",
                       int(cropped * 100.0 / whole), "% of image");
        }
        // Has to be evaluated before the members are overwritten below, since they still describe
        // the previous box here.
        boxUnchanged = offset == m_cropOffset && size == m_cropSize && m_croppedImage && m_croppedLabels &&
                       m_preparedFrame == f;
    }
    m_cropOffset = offset;
    m_cropSize = size;

    // Gives a deep copy with the frame's matrix, or null if there is nothing to copy. Cropping and
    // clamping change pixels in place and must not reach the sets of the application.
    auto copyOf = [](SharedImageSet* set, int frame) -> std::shared_ptr<SharedImage> {
        MemImage const* memory = set ? set->mem(frame) : nullptr;
        if (!memory) return nullptr;
        auto copy = std::make_shared<SharedImage>(memory->clone());
        copy->setMatrix(set->matrix(frame));
        return copy;
    };
    std::shared_ptr<SharedImage> image = copyOf(m_image, f), labels = copyOf(m_labels, f);
    // The prior may have fewer frames than the image; a frame it does not cover is solved without
    // one.
    std::shared_ptr<SharedImage> prior = m_prior && f < m_prior->size() ? copyOf(m_prior, f) : nullptr;
    if (crop) {
        SharedImageSet together;
        for (auto const& copy : {image, labels, prior})
            if (copy) together.add(copy);
        BasicImageProcessing cropping(&together);
        cropping.setMode(BasicImageProcessing::Crop);
        // The second argument is what is cut off at the far end: extent 100, offset 30 and size 46
        // leave 24.
        cropping.setCropParams(offset, extent - (offset + size));
        // The copies themselves are cropped, so `image`, `labels` and `prior` can be used further
        // down without fetching an output.
        cropping.setCreateNew(false);
        cropping.compute();
    }

    // The display window of the image, if it has one, bounds the intensities the graph sees.
    double window = m_lastWindow, level = m_lastLevel;
    bool haveWindow = false;
    if (auto const* options = m_image->components().get<DisplayOptions2d>()) {
        window = options->window(), level = options->level(), haveWindow = true;
    } else if (auto const* options3d = m_image->components().get<DisplayOptions3d>()) {
        window = options3d->window(), level = options3d->level(), haveWindow = true;
    }
    // Without display options both values equal the remembered ones, so this is false and the kept
    // solver may be used again.
    bool const windowChanged = window != m_lastWindow || level != m_lastLevel;
    m_lastWindow = window;
    m_lastLevel = level;

    m_preparedFrame = f;
    m_preparation = Preparation::Ready;
    // The kept solver goes on with its already clamped image and gets only the new seeds. It
    // receives them before the assignment lets go of the old label copy.
    if (!windowChanged && m_solver && boxUnchanged) {
        m_solver->updateLabels(*labels);
        m_croppedLabels = labels;
        return;
    }
    // Every new solver works on a clamped crop, so that the weights do not depend on whether the
    // window changed together with the crop.
    if (haveWindow) clampToWindow(*image, window, level);
    // The solver was built on plain pointers to the cropped frames, so it has to go before the
    // members that own them are replaced.
    m_solver.reset();
    m_croppedImage = image;
    m_croppedLabels = labels;
    m_croppedPrior = prior;
    m_solver = std::make_unique<GraphLaplacianAlgorithm>(m_croppedImage.get(), m_croppedLabels.get(),
                                                         m_croppedPrior.get());
    // Set up as the run will set it up, so that its memory estimate (the panels show it before a
    // run) counts the levels and the graph of that run, not the solver's own defaults.
    Properties const settings = solverSettings(f);
    m_solver->configure(&settings);
}

// Fills `probability`, laid out like the full label frame, inside the crop box only; pixels
// outside keep the value they came with. Going through world coordinates lets the result have
// another grid than the box.
void GraphBasedSegmentation::mapBack(SharedImage& result, SharedImage const& labelFrame,
                                     float* probability) const {
    MemImage const* resultMem = result.mem();
    auto const* typedResult = dynamic_cast<TypedImage<float> const*>(resultMem);
    Eigen::Vector3i const extent = labelFrame.descriptor().dimensions();
    Eigen::Vector3i const first = m_cropOffset, last = m_cropOffset + m_cropSize;
    // Widened to 64 bits before multiplying: a box of 2048 pixels along each axis has about 8.6
    // billion, too many for an `int`.
    int const team = Threading::ParallelTeam::size(m_cropSize.cast<std::int64_t>().prod());
    // Label-frame pixel to result pixel through the world is affine: its origin and axes once,
    // instead of two matrix inversions per pixel.
    auto toResult = [&](Eigen::Vector3d const& pixel) {
        return result.worldToPixel(labelFrame.pixelToWorld(pixel));
    };
    Eigen::Vector3d const origin = toResult(Eigen::Vector3d::Zero());
    Eigen::Matrix3d axes;
    // Each column is how far the result position moves for a step of one pixel along that label
    // axis.
    for (int axis = 0; axis < 3; ++axis) axes.col(axis) = toResult(Eigen::Vector3d::Unit(axis)) - origin;
    // The usual case, the result on the label frame's own axes (a crop of it): each coordinate of
    // the result position depends on one pixel coordinate only (the other terms of its sum are
    // zero), so the neighbours and weights of every column, row and slice are found once.
    bool const separable = typedResult && origin.allFinite() && axes.allFinite() &&
                           (axes.array() != 0.0 && Eigen::Matrix3d::Identity().array() == 0.0).count() == 0;
    if (separable) {
        // The table counts from the start of the box, hence the subtractions of `first` in the
        // loop. With a box offset of 30, an origin of -30 and unit axes, entry 5 stands for pixel
        // 35 and lies at result position 5.
        auto along = [&](int axis, int size) {
            return LinearSampling::axis(last[axis] - first[axis], size, [&](int p) {
                Eigen::Vector3d pixel = Eigen::Vector3d::Zero();
                pixel[axis] = double(first[axis] + p);
                return (origin + axes * pixel)[axis];
            });
        };
        LinearSampling::Axis const xs = along(0, typedResult->width()), ys = along(1, typedResult->height()),
                                   zs = along(2, typedResult->slices());
#pragma omp parallel for schedule(static) num_threads(team)
        for (int z = first.z(); z < last.z(); ++z)
            for (int y = first.y(); y < last.y(); ++y)
                for (int x = first.x(); x < last.x(); ++x) {
                    // x runs fastest, and the row and slice lengths are those of the full frame,
                    // not of the box. In a frame of 100 x 80, pixel (3, 2, 1) has the index (1 *
                    // 80 + 2) * 100 + 3 = 8203.
                    std::size_t const i = (std::size_t(z) * std::size_t(extent.y()) + std::size_t(y)) *
                                              std::size_t(extent.x()) +
                                          std::size_t(x);
                    probability[i] = float(
                        LinearSampling::value(*typedResult, 0, xs, std::size_t(x - first.x()), ys,
                                              std::size_t(y - first.y()), zs, std::size_t(z - first.z())));
                }
        return;
    }
#pragma omp parallel for schedule(static) num_threads(team)
    for (int z = first.z(); z < last.z(); ++z)
        for (int y = first.y(); y < last.y(); ++y)
            for (int x = first.x(); x < last.x(); ++x) {
                Eigen::Vector3d const p = origin + axes * Eigen::Vector3d(x, y, z);
                std::size_t const i =
                    (std::size_t(z) * std::size_t(extent.y()) + std::size_t(y)) * std::size_t(extent.x()) +
                    std::size_t(x);
                // The direct float lookup is taken only for finite positions; a result of another
                // pixel type or a position that is not finite goes through the general
                // interpolation, clamped to the image.
                probability[i] = typedResult && p.allFinite()
                                     ? float(typedResult->linearValue(0, p.x(), p.y(), p.z()))
                                     : float(resultMem->interpolatedValue(
                                           0, MemImage::Linear, MemImage::ClampToImage, p.x(), p.y(), p.z()));
            }
}

namespace {

/// The contour pass over the crop box [first, last) of a label frame of `size` (see `markContour`):
/// `clear(i)` takes an older marker out of pixel i, `mark(i)` marks it.
template <typename Clear, typename Mark>
bool contourPass(float const* probability, Eigen::Vector3i const& size, Eigen::Vector3i const& first,
                 Eigen::Vector3i const& last, int team, Clear clear, Mark mark) {
    // Exactly 0.5 counts as inside, since the tests below ask for values under the threshold.
    float const threshold = 0.5f;
    int const W = size.x(), H = size.y(), D = size.z();
    bool border = false;
#pragma omp parallel num_threads(team)
    {
        // Kept per thread and merged once at the end, so that the pixel loop needs no
        // synchronisation.
        bool touched = false;
#pragma omp for schedule(static)
        for (int z = first.z(); z < last.z(); ++z)
            for (int y = first.y(); y < last.y(); ++y)
                for (int x = first.x(); x < last.x(); ++x) {
                    auto index = [&](int px, int py, int pz) {
                        return (std::size_t(pz) * std::size_t(H) + std::size_t(py)) * std::size_t(W) +
                               std::size_t(px);
                    };
                    std::size_t const i = index(x, y, z);
                    // Clearing outside pixels too removes the contour of an earlier run where the
                    // object has shrunk since. Pixels beyond the crop box are not visited.
                    if (probability[i] < threshold) {
                        clear(i);
                        continue;
                    }
                    // These are the faces of the full frame, not of the crop box. In a single
                    // slice every pixel has z = 0, so z counts only in volumes. Handling face
                    // pixels here also keeps the neighbour reads below within the buffer.
                    bool const onFace =
                        x == 0 || x == W - 1 || y == 0 || y == H - 1 || (D > 1 && (z == 0 || z == D - 1));
                    if (onFace) {
                        mark(i);
                        touched = true;
                        continue;
                    }
                    // An older marker goes first, so that a pixel now deep inside gets its label
                    // back and a pixel marked again is recorded with its label, not with the
                    // marker.
                    clear(i);
                    // Only neighbours across a face count, four in a slice and six in a volume. In
                    // a row of 0.2, 0.6, 0.9, 0.7, 0.1 with all other neighbours inside, 0.6 and
                    // 0.7 are marked and 0.9 is not. Neighbours may lie outside the crop box, so
                    // the map has to be filled there as well.
                    bool const nextToOutside = probability[index(x - 1, y, z)] < threshold ||
                                               probability[index(x + 1, y, z)] < threshold ||
                                               probability[index(x, y - 1, z)] < threshold ||
                                               probability[index(x, y + 1, z)] < threshold ||
                                               (D > 1 && (probability[index(x, y, z - 1)] < threshold ||
                                                          probability[index(x, y, z + 1)] < threshold));
                    if (nextToOutside) mark(i);
                }
        if (touched) {
#pragma omp atomic write
            border = true;
        }
    }
    return border;
}

}  // namespace

// Returns true when the object touches a face of the frame. With `covered` the label under each
// contour pixel is recorded; without it the marker replaces the label, and clearing a marker
// leaves 0.
bool GraphBasedSegmentation::markContour(float const* probability, unsigned char* labels,
                                         Eigen::Vector3i const& size,
                                         RunContourMarker::Entry* covered) const {
    Eigen::Vector3i const first = m_cropOffset, last = m_cropOffset + m_cropSize;
    int const team = Threading::ParallelTeam::size(m_cropSize.cast<std::int64_t>().prod());
    unsigned char const marker = RunContourMarker::value;
    // Each thread writes the labels and entries of its own slices only.
    if (covered)
        return contourPass(
            probability, size, first, last, team,
            [labels, covered](std::size_t i) { RunContourMarker::unmark(labels[i], covered[i]); },
            [labels, covered](std::size_t i) { RunContourMarker::mark(labels[i], covered[i]); });
    return contourPass(
        probability, size, first, last, team,
        [labels, marker](std::size_t i) {
            if (labels[i] == marker) labels[i] = 0;
        },
        [labels, marker](std::size_t i) { labels[i] = marker; });
}

// Ends with status 0 on success, 1 for missing seeds or a failed solve or map, 2 for unsuitable
// labels or refused memory, 3 for missing input and the host's own value when cancelled. The label
// frame is not written before the contour step, so earlier exits leave it as it was.
void GraphBasedSegmentation::compute() {
    Timer step, total;
    // Each phase is reported before it starts: on a large image without crop, copying the frames,
    // solving and mapping back each keep the caller's thread (the GUI thread) for long, and the
    // user sees the run's progress at once. The solver reports its own phases within its step.
    Progress::Task run(progress(), 3, "Segmenting...");
    run.setCurrentStep(0);
    prepareForComputation();
    logVerbose(verbose, "[GraphBasedSegmentation] Prepare ", step.getPassedMsAndReset(), " ms");
    int const f = m_preparedFrame;
    switch (m_preparation) {
        case Preparation::Ready:
            break;
        case Preparation::CountMismatch: {
            // Asks for the focused frame, because `m_preparedFrame` is set only by a preparation
            // that succeeds.
            MemImage const* imageMem = m_image->mem(focusedFrame());
            MemImage const* labelMem = m_labels->mem(focusedFrame());
            error(std::to_string(labelMem->elementCount()) + " different from " +
                  std::to_string(imageMem->elementCount() / std::uint64_t(imageMem->channels())));
            setStatus(2);
            return;
        }
        case Preparation::BadLabels:
            error("The label map must be unsigned 8-bit with one channel and the image's size");
            setStatus(2);
            return;
        case Preparation::NoSeeds:
            error("No seeds in the label map: paint inside and outside seeds first");
            setStatus(1);
            return;
        default:
            error("No image or label map to segment");
            setStatus(3);
            return;
    }
    if (!m_solver) {
        error("No segmentation solver was prepared");
        setStatus(1);
        return;
    }
    // The record of what the contour covers is made before the solve: a run without room for it
    // changes nothing.
    RunContourMarker::Entry* covered = nullptr;
    // Sized for the whole frame, not the crop box, since the contour pass addresses the entries
    // with full-frame indices.
    if (!contourEntries(f, m_labels->mem(f)->elementCount(), covered)) {
        setStatus(2);
        return;
    }

    Properties const inner = solverSettings(f);
    m_solver->setProgress(progress());
    // Needed even though a new solver was configured in the preparation: a kept one was not, and
    // would run with the settings and object label of its last run.
    m_solver->configure(&inner);
    run.setCurrentStep(1);
    // Compared after the solve to tell a refusal by the memory budget from other causes of status
    // 2, which go on to the check for a missing result below.
    std::uint64_t const refusalsBefore = MemoryBudget::refusals();
    m_solver->compute();
    if (m_solver->status() == 2 && MemoryBudget::refusals() != refusalsBefore) {
        setStatus(2);  // refused before it allocated anything: the solver said why
        return;
    }
    OwningDataList output = m_solver->takeOutput();
    logVerbose(verbose, "[GraphBasedSegmentation] Segmentation ", step.getPassedMsAndReset(), " ms");
    if (m_solver->status() == kCancelled) {
        // The solver said so; the frames stay as a failed run leaves them.
        setStatus(kCancelled);
        return;
    }

    // `resultSet` takes the image out of the output and owns it; `result` only points into it, so
    // the set has to live until `mapBack` is done.
    std::unique_ptr<SharedImageSet> resultSet = output.extractFirstImage(0, 0);
    SharedImage* result = resultSet ? resultSet->get(-1) : nullptr;
    if (!result || !result->mem()) {
        error("Error in graph segmentation");
        setStatus(1);
        return;
    }

    run.setCurrentStep(2);
    SharedImage& labelFrame = *m_labels->get(f);
    std::unique_ptr<TypedImage<float>> probability =
        ImageProcessing::createFloat(*labelFrame.mem(), ImageProcessing::UnitInterval);
    // Up to here the probability map of the previous run is still held; it is replaced only once
    // the new one is complete.
    if (!probability) {
        error("Not enough memory for the probability map");
        setStatus(1);
        return;
    }
    mapBack(*result, labelFrame, probability->pointer());
    Eigen::Vector3i const extent = probability->dimensions();
    // Taken before the map is moved away. The pointer stays valid for the contour pass because
    // `keepResult` keeps the same buffer alive in `m_probability`.
    float const* values = probability->pointer();
    keepResult(std::shared_ptr<Image>(std::move(probability)), f);
    logVerbose(verbose, "[GraphBasedSegmentation] Map to full label map ", step.getPassedMsAndReset(), " ms");

    // The unchecked cast holds because the preparation accepted this frame as unsigned 8-bit with
    // the image's dimensions.
    auto* labelValues = static_cast<TypedImage<unsigned char>*>(labelFrame.mem())->pointer();
    bool const reachesBorder = markContour(values, labelValues, extent, covered);
    if (autoAcceptSegmentation) convertToLabels(true);
    // Comes after both the contour and a possible `convertToLabels`, so that one call covers all
    // changes to the pixels.
    labelFrame.setDirtyMem();
    if (reachesBorder)
        KALVENOR_LOG(
            Log::Warning, "",
            "The segmentation extends to the border of the image. More seeds might be required to increase "
            "the size of the bounding box.");
    logVerbose(verbose, "[GraphBasedSegmentation] Draw contour ", step.getPassedMsAndReset(), " ms");
    logVerbose(verbose, "[GraphBasedSegmentation] Segmentation computed in ", total.getPassedMs() / 1000.0,
               "s");
    setStatus(0);
}

}  // namespace Kalvenor
