/*
 * Labels the connected components of each frame and collects the label images in a new set.
 * compute checks the settings, then processFrames calls labelFrame per frame with an 8-bit or
 * 16-bit output type, and commitResults joins the labels with the input's frame matrices.
 * labelFrame reads the remaining settings straight from the algorithm's parameters.
 */
#include "host/imageproc/ConnectedComponentsAlgorithm.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ConnectivityAnalysis.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ConnectedComponentsAlgorithm";

/// The component labels of one frame as a label image of `TOut`, or null.
template <typename TOut>
std::unique_ptr<MemImage> labelFrame(MemImage const& image, ConnectedComponentsAlgorithm const& settings) {
    // Size and spacing come from the input, but labels are plain numbers in one channel, so the
    // input's shift and scale must not carry over.
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = Utils::pixelTypeId<TOut>();
    desc.channels = 1;
    desc.shift = 0.0;
    desc.scale = 1.0;
    auto labels = std::make_unique<TypedImage<TOut>>(desc);
    // Negative marks failure; a count of 0 is a valid result for a frame without components.
    int count = -1;
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        // The minimum size is a 64-bit setting passed on as int: 5000000000 is capped at
        // 2147483647 instead of wrapping.
        count = ConnectivityAnalysis::computeConnectedComponents(
            typed, *labels, settings.connectivity.value(), settings.numberOfComponents.value(),
            int(std::min<std::int64_t>(settings.minimumComponentSize.value(),
                                       std::numeric_limits<int>::max())),
            double(settings.threshold.value()));
    });
    return count >= 0 ? std::move(labels) : nullptr;
}

}  // namespace

ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(SharedImageSet* input)
    : Algorithm(FrameSupport::listOf({input})), m_input(input) {}

ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

bool ConnectedComponentsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    return FrameSupport::createOnSingleSet<ConnectedComponentsAlgorithm>(data, algorithm);
}

void ConnectedComponentsAlgorithm::compute() {
    // Reported ahead of the checks, so refused runs are reported too.
    AlgorithmRunRecorder::report("ConnectedComponentsAlgorithm", *this);
    m_output.reset();
    if (!m_input || m_input->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    int const joins = connectivity.value();
    if ((joins != 4 && joins != 6 && joins != 8 && joins != 26) || minimumComponentSize.value() < 0) {
        FrameSupport::fail(*this, 2, kCategory,
                           "Invalid settings: connectivity " + std::to_string(joins) + ", minimum size " +
                               std::to_string(minimumComponentSize.value()));
        return;
    }
    // All returns must have the same type for the lambda, hence the explicitly typed null. 8-bit
    // labels reach 255, 16-bit ones 65535.
    auto results = FrameSupport::processFrames(*this, *m_input, kCategory, [this](SharedImage& frame, int) {
        MemImage const* image = frame.mem();
        if (!image) return std::unique_ptr<MemImage>();
        return use16BitPrecision.value() ? labelFrame<unsigned short>(*image, *this)
                                         : labelFrame<unsigned char>(*image, *this);
    });
    // Empty means failure here, as the input has frames.
    if (results.empty()) return;
    // The last argument asks for a new set, so m_output is used below without a test.
    m_output = FrameSupport::commitResults(*m_input, std::move(results),
                                           FrameSupport::frameMatrices(*m_input), true);
    m_output->setModality(Data::LABEL);
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ConnectedComponentsAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
