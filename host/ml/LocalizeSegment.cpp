/*
 * Segments a frame in two passes: a coarse model finds where the region lies, and a fine model
 * runs on a crop around it. `compute` refuses a bad percentile before a model runs, then leaves
 * the work to `localizeAndSegment`, which sets the status itself when it fails. In between,
 * `regionOf` turns the coarse map into a voxel box, and the fine result is resampled back onto the
 * input grid.
 */
#include "host/ml/LocalizeSegment.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/BasicImageProcessing.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/ml/MachineLearningModel.h"

namespace Kalvenor::ML {

namespace {

constexpr char const* kCategory = "ML.LocalizeSegment";

struct Box {
    Eigen::Vector3i lower, upper;  ///< first and last voxel, inclusive
};

/// The box of the voxels at or above 0.5, trimmed to the `fraction` quantiles of their positions per
/// axis; none when there is no such voxel.
std::optional<Box> regionOf(TypedImage<float> const& probability, double fraction) {
    Eigen::Vector3i const size = probability.dimensions();
    // Per axis, the number of region voxels at each position, so that the quantiles can be read
    // off by walking in from both ends, without sorting.
    std::array<std::vector<std::uint64_t>, 3> counts;
    for (int axis = 0; axis < 3; ++axis) counts[std::size_t(axis)].assign(std::size_t(size[axis]), 0);
    std::uint64_t total = 0;
    // Advances once per voxel, which relies on x running fastest and on one value per voxel.
    float const* p = probability.pointer();
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++p)
                if (*p >= 0.5f) {
                    ++counts[0][std::size_t(x)];
                    ++counts[1][std::size_t(y)];
                    ++counts[2][std::size_t(z)];
                    ++total;
                }
    if (total == 0) return std::nullopt;
    // Voxels left out at each end: the fraction of the region, never all of it.
    auto const trimmed = std::min(std::uint64_t(fraction * double(total)), total - 1);
    Box box;
    for (int axis = 0; axis < 3; ++axis) {
        std::vector<std::uint64_t> const& line = counts[std::size_t(axis)];
        // Each walk stops at the first position where the running count exceeds `trimmed`. With a
        // fraction of 0.05 and 200 voxels, 10 are left out and the 11th sets the edge. The counts
        // of an axis add up to `total`, which is larger than `trimmed`, so neither walk leaves the
        // line.
        std::uint64_t seen = 0;
        int low = 0;
        while ((seen += line[std::size_t(low)]) <= trimmed) ++low;
        seen = 0;
        int high = size[axis] - 1;
        while ((seen += line[std::size_t(high)]) <= trimmed) --high;
        // For low 20 and high 49 the margin is 30 / 10 + 1 = 4, giving 16..53 on an axis of 100
        // voxels.
        int const margin = (high - low + 1) / 10 + 1;
        // Near a fraction of 0.5 the walks can pass each other: four voxels at 0..3 with 2 trimmed
        // give low 2 and high 1, hence the min and max.
        box.lower[axis] = std::max(std::min(low, high) - margin, 0);
        box.upper[axis] = std::min(std::max(low, high) + margin, size[axis] - 1);
    }
    return box;
}

}  // namespace

LocalizeSegment::LocalizeSegment(SharedImageSet* image)
    : Algorithm(FrameSupport::listOf({image})), m_image(image) {
    percentile.setRange(0.0, 0.5);
}

LocalizeSegment::~LocalizeSegment() = default;

bool LocalizeSegment::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<LocalizeSegment>(data, algorithm);
}

void LocalizeSegment::compute() {
    AlgorithmRunRecorder::report("LocalizeSegment", *this);
    // Dropped first, so that a failed run does not leave the result of an earlier one to be taken.
    m_output.reset();
    // Written as a negation so that NaN, for which both comparisons are false, is refused too.
    if (!(percentile.value() >= 0.0 && percentile.value() <= 0.5)) {
        KALVENOR_LOG(
            Log::Error, kCategory,
            "The setting 'percentile' must lie between 0 and 0.5, got " + std::to_string(percentile.value()));
        setStatus(2);
        return;
    }
    m_output = localizeAndSegment();
    if (m_output) setStatus(0);
}

std::unique_ptr<SharedImageSet> LocalizeSegment::localizeAndSegment() {
    // An empty message means that `predict` has already logged the reason; only its status is
    // passed on.
    auto fail = [this](int status, std::string const& message) {
        if (!message.empty()) KALVENOR_LOG(Log::Error, kCategory, message);
        setStatus(status);
        return std::unique_ptr<SharedImageSet>();
    };
    std::shared_ptr<SharedImage> const frame = m_image ? m_image->getShared(-1) : nullptr;
    if (!frame) return fail(2, "No image frame to localise in");
    int status = 1;
    std::unique_ptr<SharedImageSet> coarse =
        MachineLearningModel::predict("lowResNetPath", lowResNetPath.value(), frame, status);
    if (!coarse) return fail(status, "");
    auto* coarseValues = dynamic_cast<TypedImage<float>*>(coarse->mem(-1));
    if (!coarseValues) return fail(1, "The coarse model gave no probability map");
    // `predict` returns its map on the grid of the frame it was given, so the box indices are
    // valid for the input frame.
    std::optional<Box> const region = regionOf(*coarseValues, percentile.value());
    if (!region) {
        // Nothing found: the coarse map is all below 0.5; the answer is 0 on the input grid.
        std::fill(coarseValues->pointer(), coarseValues->pointer() + coarseValues->elementCount(), 0.0f);
        coarse->get(-1)->setDirtyMem();
        // Can be returned as it is, since `predict` has already put it on the input grid and named
        // it.
        return coarse;
    }

    SharedImageSet whole(frame);
    BasicImageProcessing crop(&whole);
    crop.setMode(BasicImageProcessing::Crop);
    // `whole` shares the caller's frame and serves below as the reference grid, so the crop must
    // not replace its image.
    crop.setCreateNew(true);
    Eigen::Vector3i const size = frame->descriptor().dimensions();
    // Both arguments count voxels to cut off, at the low and the high end. For size 100 and the
    // box 16..53 they are 16 and 100 - 1 - 53 = 46, which leaves 38 voxels.
    crop.setCropParams(region->lower, size - Eigen::Vector3i::Ones() - region->upper);
    crop.compute();
    std::unique_ptr<SharedImageSet> cropped =
        crop.status() == 0 ? crop.takeOutput().extractFirstImage(0, 0) : nullptr;
    if (!cropped || cropped->empty()) return fail(1, "Cutting out the localised region failed");

    std::unique_ptr<SharedImageSet> fine = MachineLearningModel::predict(
        "highResNetPath", highResNetPath.value(), cropped->getShared(-1), status);
    if (!fine) return fail(status, "");
    // Onto the input grid: voxels outside the region lie beyond the fine map and get 0.
    ImageResamplingAlgorithm placing(fine.get(), &whole);
    // Works on `fine` itself, the set that is returned.
    placing.createNewImage.setValue(false);
    // Cropping removes whole voxels only, so the fine map's voxels fall on those of the input grid
    // and need no blending.
    placing.interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
    placing.compute();
    // A resampling that refused the input grid (too little memory for it) refuses the run too.
    if (placing.status() != 0)
        return fail(placing.status() == 2 ? 2 : 1, "Placing the segmentation on the input grid failed");
    fine->setName("Prediction");
    return fine;
}

// Moves the result out, so a second call without another run gives an empty list.
OwningDataList LocalizeSegment::takeOutput() {
    OwningDataList output;
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor::ML
