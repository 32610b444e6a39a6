/*
 * Runs grey-level dilation, erosion, opening or closing over the frames of a set by way of
 * ItkOperations. compute validates the settings, has FrameSupport call processFrame for the
 * frames, and commits the results together, either into the input or as a new set. processFrame
 * relies on that validation and limits the radius to what the frame can make use of.
 */
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ItkOperations.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "MorphologicalOperationsAlgorithm";

}  // namespace

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet& set)
    : MorphologicalOperationsAlgorithm(&set) {}

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* set)
    : Algorithm(FrameSupport::listOf({set})), m_set(set) {}

MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

bool MorphologicalOperationsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<MorphologicalOperationsAlgorithm>(data, algorithm);
}

int MorphologicalOperationsAlgorithm::largestEffectiveSize(Eigen::Vector3i const& dimensions, int distance) {
    // The farthest pixel lies at the offset of the frame's diagonal; the diamond reaches it at the
    // sum of the offsets, the ball (which holds every offset up to its size + 0.5) at its length.
    Eigen::Vector3d const diagonal = (dimensions.array() - 1).max(0).cast<double>();
    // For a 4 x 3 x 1 frame the diagonal is (3, 2, 0): the diamond needs 3 + 2 = 5, the ball
    // ceil(3.61) = 4.
    double const reach = distance == CityBlock ? diagonal.sum() : std::ceil(diagonal.norm());
    return int(std::min(reach, double(std::numeric_limits<int>::max())));
}

std::unique_ptr<MemImage> MorphologicalOperationsAlgorithm::processFrame(MemImage const& image) const {
    // Caps the cost of huge sizes without changing the result. A single-pixel frame has reach 0
    // and is simply cloned below.
    int const size =
        std::min(operationSize.value(), largestEffectiveSize(image.dimensions(), distance.value()));
    if (size == 0) return image.clone();
    // The element stays inside the slice of a 2D frame.
    Eigen::Vector3i const radius(size, image.height() > 1 ? size : 0, image.slices() > 1 ? size : 0);
    auto const element = ItkOperations::StructuringElement(distance.value());
    auto pass = [&](MemImage const& source, ItkOperations::Morphology operation) {
        return ItkOperations::morphology(source, operation, radius, element);
    };
    switch (operationMode.value()) {
        case Dilation:
            return pass(image, ItkOperations::Dilate);
        case Erosion:
            return pass(image, ItkOperations::Erode);
        case Opening: {
            // Opening is erosion followed by dilation with the same element. A null first pass
            // means failure and is passed on instead of being dereferenced.
            auto eroded = pass(image, ItkOperations::Erode);
            return eroded ? pass(*eroded, ItkOperations::Dilate) : nullptr;
        }
        // Closing, as compute admits no other remaining mode: dilation first, then erosion.
        default: {
            auto dilated = pass(image, ItkOperations::Dilate);
            return dilated ? pass(*dilated, ItkOperations::Erode) : nullptr;
        }
    }
}

void MorphologicalOperationsAlgorithm::compute() {
    // The settings are gathered only while a recorder is active. The timeout flag is added by hand
    // because it is a plain member, not a Parameter.
    if (AlgorithmRunRecorder::active()) {
        Properties settings;
        configuration(&settings);
        settings.setParam("avoidGlDriverTimeout", m_avoidGlDriverTimeout);
        AlgorithmRunRecorder::report("MorphologicalOperationsAlgorithm", settings);
    }
    m_output.reset();
    if (!m_set || m_set->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    int const mode = operationMode.value();
    // processFrame casts the distance and falls through to closing for unknown modes, so bad
    // values have to be stopped here.
    if (mode < Dilation || mode > Closing || operationSize.value() < 0 ||
        (distance.value() != Euclidean && distance.value() != CityBlock)) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Invalid settings: mode " + std::to_string(mode) + ", size " +
                               std::to_string(operationSize.value()) + ", distance " +
                               std::to_string(distance.value()));
        return;
    }
    // Results are collected apart from the input, so even with "In Place" the set keeps its pixels
    // until the commit below.
    auto results = FrameSupport::processFrames(*this, *m_set, kCategory, [this](SharedImage& frame, int) {
        MemImage const* image = frame.mem();
        return image ? processFrame(*image) : nullptr;
    });
    // The set was found non-empty above, so no results means the run didn't succeed; returning
    // here skips the commit, status 0 and the signal.
    if (results.empty()) return;
    m_output = FrameSupport::commitResults(*m_set, std::move(results), FrameSupport::frameMatrices(*m_set),
                                           !inPlace.value());
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList MorphologicalOperationsAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
