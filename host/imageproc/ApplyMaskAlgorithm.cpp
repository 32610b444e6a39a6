#include "host/imageproc/ApplyMaskAlgorithm.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ApplyMaskAlgorithm";

/// 1 where channel 0 of `image` is not zero, 0 elsewhere.
std::unique_ptr<TypedImage<unsigned char>> markedPixels(MemImage const& image) {
    auto marks = std::make_unique<TypedImage<unsigned char>>(image.dimensions());
    std::size_t const channels = std::size_t(image.channels());
    unsigned char* out = marks->pointer();
    for (std::size_t p = 0; p < marks->elementCount(); ++p)
        out[p] = image.element(p * channels) != 0.0 ? 1 : 0;
    return marks;
}

/// The smallest box holding every marked pixel, as (lower, upper) margins of the frame; nothing
/// when no pixel is marked.
std::optional<std::pair<Eigen::Vector3i, Eigen::Vector3i>> keptMargins(
    TypedImage<unsigned char> const& marks) {
    Eigen::Vector3i const dims = marks.dimensions();
    Eigen::Vector3i low = dims, high = Eigen::Vector3i::Constant(-1);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                if (marks.value(x, y, z)) {
                    low = low.cwiseMin(Eigen::Vector3i(x, y, z));
                    high = high.cwiseMax(Eigen::Vector3i(x, y, z));
                }
    if (high.x() < 0) return std::nullopt;
    return std::make_pair(low, dims - Eigen::Vector3i::Ones() - high);
}

/// A copy of `image` with every channel of the unmarked pixels at stored value 0.
std::unique_ptr<MemImage> maskedCopy(MemImage const& image, TypedImage<unsigned char> const& marks) {
    std::unique_ptr<MemImage> result = image.clone();
    ImageProcessing::withTyped(*result, [&](auto& typed) {
        using T = typename std::decay_t<decltype(typed)>::value_type;
        std::size_t const channels = std::size_t(typed.channels());
        unsigned char const* kept = marks.pointer();
        for (std::size_t p = 0; p < marks.elementCount(); ++p)
            if (!kept[p]) std::fill_n(typed.pointer() + p * channels, channels, T(0));
    });
    return result;
}

}  // namespace

ApplyMaskAlgorithm::ApplyMaskAlgorithm(SharedImageSet* input, SharedImageSet const* maskSet)
    : Algorithm(FrameSupport::listOf({input, maskSet})), m_input(input), m_maskSet(maskSet) {}

ApplyMaskAlgorithm::ApplyMaskAlgorithm(SharedImageSet* input, std::shared_ptr<SharedImage> mask)
    : Algorithm(FrameSupport::listOf({input})), m_input(input), m_mask(std::move(mask)) {}

ApplyMaskAlgorithm::~ApplyMaskAlgorithm() = default;

bool ApplyMaskAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (data.size() < 1 || data.size() > 2 || int(sets.size()) != data.size()) return false;
    for (SharedImageSet const* set : sets)
        if (set->empty()) return false;
    if (sets.size() == 1)
        for (int i = 0; i < sets[0]->size(); ++i)
            if (!sets[0]->get(i)->mask()) return false;
    if (algorithm) *algorithm = new ApplyMaskAlgorithm(sets[0], sets.size() > 1 ? sets[1] : nullptr);
    return true;
}

std::unique_ptr<TypedImage<unsigned char>> ApplyMaskAlgorithm::maskOf(SharedImage& frame, int index) {
    SharedImage* maskImage = m_mask.get();
    if (!maskImage && m_maskSet && !m_maskSet->empty())
        maskImage = m_maskSet->get(m_maskSet->size() == m_input->size() ? index : -1);
    std::unique_ptr<TypedImage<unsigned char>> marks;
    if (maskImage) {
        MemImage const* values = maskImage->mem();
        if (!values) {
            FrameSupport::fail(*this, 1, kCategory,
                               "The mask of frame " + std::to_string(index) + " cannot be read");
            return nullptr;
        }
        if (values->dimensions() != frame.descriptor().dimensions()) {
            FrameSupport::fail(*this, 2, kCategory,
                               "The mask " + values->descriptor().describe() + " does not fit frame " +
                                   std::to_string(index) + " " + frame.descriptor().describe());
            return nullptr;
        }
        marks = markedPixels(*values);
    } else if (frame.mask()) {
        marks = frame.mask()->createExplicitMask(frame, Mask::MarkInside);
        if (!marks) {
            FrameSupport::fail(*this, 2, kCategory,
                               "The mask attached to frame " + std::to_string(index) + " does not fit it");
            return nullptr;
        }
    } else {
        FrameSupport::fail(*this, 3, kCategory, "Frame " + std::to_string(index) + " has no mask");
    }
    return marks;
}

void ApplyMaskAlgorithm::compute() {
    AlgorithmRunRecorder::report("ApplyMaskAlgorithm", *this);
    m_output.reset();
    if (!m_input || m_input->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    std::vector<std::unique_ptr<TypedImage<unsigned char>>> masks;
    for (int i = 0; i < m_input->size(); ++i) {
        masks.push_back(maskOf(*m_input->get(i), i));
        if (!masks.back()) return;
    }

    std::vector<Eigen::Matrix4d> matrices = FrameSupport::frameMatrices(*m_input);
    auto results = FrameSupport::processFrames(*this, *m_input, kCategory, [&](SharedImage& frame, int i) {
        MemImage const* image = frame.mem();
        if (!image) return std::unique_ptr<MemImage>();
        TypedImage<unsigned char> const& marks = *masks[std::size_t(i)];
        std::unique_ptr<MemImage> masked = maskedCopy(*image, marks);
        if (!cropAutomatically.value()) return masked;
        auto const margins = keptMargins(marks);
        if (!margins) return masked;
        auto const& [lower, upper] = *margins;
        matrices[std::size_t(i)] =
            FrameSupport::croppedMatrix(matrices[std::size_t(i)], lower, upper, image->spacing());
        return ImageProcessing::createCropped(*masked, image->dimensions() - lower - upper, lower);
    });
    if (results.empty()) return;
    m_output = FrameSupport::commitResults(*m_input, std::move(results), matrices, createNewImage.value());
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ApplyMaskAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
