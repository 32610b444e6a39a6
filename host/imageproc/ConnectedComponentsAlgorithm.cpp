#include "host/imageproc/ConnectedComponentsAlgorithm.h"

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ConnectivityAnalysis.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ConnectedComponentsAlgorithm";

/// The component labels of one frame as a label image of `TOut`, or null.
template <typename TOut>
std::unique_ptr<MemImage> labelFrame(MemImage const& image, ConnectedComponentsAlgorithm const& settings) {
    ImageDescriptor desc = image.descriptor();
    desc.pixelType = Utils::pixelTypeId<TOut>();
    desc.channels = 1;
    desc.shift = 0.0;
    desc.scale = 1.0;
    auto labels = std::make_unique<TypedImage<TOut>>(desc);
    int count = -1;
    ImageProcessing::withTyped(image, [&](auto const& typed) {
        count = ConnectivityAnalysis::computeConnectedComponents(
            typed, *labels, settings.connectivity.value(), settings.numberOfComponents.value(),
            int(std::min<std::int64_t>(settings.minimumComponentSize.value(), std::numeric_limits<int>::max())),
            double(settings.threshold.value()));
    });
    return count >= 0 ? std::move(labels) : nullptr;
}

}  // namespace

ConnectedComponentsAlgorithm::ConnectedComponentsAlgorithm(SharedImageSet* input) : m_input(input) {
    DataList data;
    data.add(input);
    setInput(data);
}

ConnectedComponentsAlgorithm::~ConnectedComponentsAlgorithm() = default;

bool ConnectedComponentsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    SharedImageSet* set = FrameSupport::singleImageSet(data);
    if (!set) return false;
    if (algorithm) *algorithm = new ConnectedComponentsAlgorithm(set);
    return true;
}

void ConnectedComponentsAlgorithm::compute() {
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
    auto output = FrameSupport::emptyCopy(*m_input);
    output->setModality(Data::LABEL);
    try {
        for (int i = 0; i < m_input->size(); ++i) {
            MemImage const* image = m_input->mem(i);
            std::unique_ptr<MemImage> labels;
            if (image)
                labels = use16BitPrecision.value() ? labelFrame<unsigned short>(*image, *this)
                                                   : labelFrame<unsigned char>(*image, *this);
            if (!labels) {
                FrameSupport::fail(*this, 1, kCategory, "Labelling failed on frame " + std::to_string(i));
                return;
            }
            auto frame = std::make_shared<SharedImage>(std::move(labels));
            frame->setMatrix(m_input->matrix(i));
            output->add(std::move(frame));
        }
    } catch (std::bad_alloc const&) {
        FrameSupport::fail(*this, 1, kCategory, "Not enough memory");
        return;
    }
    m_output = std::move(output);
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList ConnectedComponentsAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
