#include "host/imageproc/MorphologicalOperationsAlgorithm.h"

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ItkOperations.h"

#include <new>
#include <string>
#include <vector>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "MorphologicalOperationsAlgorithm";

}  // namespace

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet& set)
    : MorphologicalOperationsAlgorithm(&set) {}

MorphologicalOperationsAlgorithm::MorphologicalOperationsAlgorithm(SharedImageSet* set) : m_set(set) {
    DataList data;
    data.add(set);
    setInput(data);
}

MorphologicalOperationsAlgorithm::~MorphologicalOperationsAlgorithm() = default;

bool MorphologicalOperationsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet* set = FrameSupport::singleImageSet(data);
    if (!set) return false;
    if (algorithm) *algorithm = new MorphologicalOperationsAlgorithm(set);
    return true;
}

std::unique_ptr<MemImage> MorphologicalOperationsAlgorithm::processFrame(MemImage const& image) const {
    int const size = operationSize.value();
    if (size == 0) return image.clone();
    // The element stays inside the slice of a 2D frame.
    Eigen::Vector3i const radius(size, image.height() > 1 ? size : 0, image.slices() > 1 ? size : 0);
    auto const element = ItkOperations::StructuringElement(distance.value());
    auto pass = [&](MemImage const& source, ItkOperations::Morphology operation) {
        return ItkOperations::morphology(source, operation, radius, element);
    };
    switch (operationMode.value()) {
        case Dilation: return pass(image, ItkOperations::Dilate);
        case Erosion: return pass(image, ItkOperations::Erode);
        case Opening: {
            auto eroded = pass(image, ItkOperations::Erode);
            return eroded ? pass(*eroded, ItkOperations::Dilate) : nullptr;
        }
        default: {
            auto dilated = pass(image, ItkOperations::Dilate);
            return dilated ? pass(*dilated, ItkOperations::Erode) : nullptr;
        }
    }
}

void MorphologicalOperationsAlgorithm::compute() {
    m_output.reset();
    if (!m_set || m_set->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    int const mode = operationMode.value();
    if (mode < Dilation || mode > Closing || operationSize.value() < 0 ||
        (distance.value() != Euclidean && distance.value() != CityBlock)) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Invalid settings: mode " + std::to_string(mode) + ", size " +
                               std::to_string(operationSize.value()) + ", distance " + std::to_string(distance.value()));
        return;
    }
    std::vector<std::unique_ptr<MemImage>> results;
    try {
        for (int i = 0; i < m_set->size(); ++i) {
            MemImage const* image = m_set->mem(i);
            results.push_back(image ? processFrame(*image) : nullptr);
            if (!results.back()) {
                FrameSupport::fail(*this, 1, kCategory, "The operation failed on frame " + std::to_string(i));
                return;
            }
        }
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }
    if (!inPlace.value()) m_output = FrameSupport::emptyCopy(*m_set);
    for (int i = 0; i < m_set->size(); ++i) {
        SharedImage& frame = *m_set->get(i);
        if (m_output) {
            auto result = std::make_shared<SharedImage>(std::move(results[std::size_t(i)]));
            result->setMatrix(frame.matrix());
            m_output->add(std::move(result));
        } else {
            FrameSupport::replaceFramePixels(frame, std::move(results[std::size_t(i)]));
        }
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList MorphologicalOperationsAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
