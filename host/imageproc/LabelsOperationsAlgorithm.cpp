#include "host/imageproc/LabelsOperationsAlgorithm.h"

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

#include <algorithm>
#include <new>
#include <string>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "LabelsOperationsAlgorithm";

}  // namespace

LabelsOperationsAlgorithm::LabelsOperationsAlgorithm(std::vector<SharedImageSet*> labelMaps)
    : m_labelMaps(std::move(labelMaps)) {
    DataList data;
    for (SharedImageSet* map : m_labelMaps) data.add(map);
    setInput(data);
}

LabelsOperationsAlgorithm::~LabelsOperationsAlgorithm() = default;

bool LabelsOperationsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    if (sets.empty() || int(sets.size()) != data.size()) return false;
    for (SharedImageSet const* set : sets)
        if (set->empty()) return false;
    if (algorithm) *algorithm = new LabelsOperationsAlgorithm(sets);
    return true;
}

bool LabelsOperationsAlgorithm::checkInputs() {
    if (operation.value() != UnionByMaximum) {
        FrameSupport::fail(*this, 2, kCategory, "Unknown operation " + std::to_string(operation.value()));
        return false;
    }
    SharedImageSet const& first = *m_labelMaps.front();
    for (SharedImageSet const* map : m_labelMaps) {
        bool fits = map->size() == first.size();
        for (int i = 0; fits && i < first.size(); ++i) fits = map->img(i)->compatible(*first.img(i), false, true, true);
        if (!fits) {
            FrameSupport::fail(*this, 2, kCategory, "The label maps differ in frames, size, channels or pixel type");
            return false;
        }
    }
    return true;
}

void LabelsOperationsAlgorithm::compute() {
    m_output.reset();
    bool const missing = m_labelMaps.empty() ||
                         std::any_of(m_labelMaps.begin(), m_labelMaps.end(),
                                     [](SharedImageSet const* map) { return !map || map->empty(); });
    if (missing) {
        FrameSupport::fail(*this, 3, kCategory, "A label map is missing or has no frames");
        return;
    }
    if (!checkInputs()) return;
    SharedImageSet const& first = *m_labelMaps.front();
    auto output = FrameSupport::emptyCopy(first);
    output->setModality(Data::LABEL);
    try {
        for (int i = 0; i < first.size(); ++i) {
            MemImage const* base = first.mem(i);
            std::unique_ptr<MemImage> combined = base ? base->clone() : nullptr;
            for (std::size_t m = 1; combined && m < m_labelMaps.size(); ++m) {
                MemImage const* other = m_labelMaps[m]->mem(i);
                if (!other) {
                    combined.reset();
                    break;
                }
                ImageProcessing::withTyped(*combined, [&](auto& typed) {
                    using T = typename std::decay_t<decltype(typed)>::value_type;
                    auto const* values = static_cast<T const*>(other->data());
                    T* data = typed.pointer();
                    for (std::size_t e = 0; e < typed.elementCount(); ++e) data[e] = std::max(data[e], values[e]);
                });
            }
            if (!combined) {
                FrameSupport::fail(*this, 1, kCategory, "Frame " + std::to_string(i) + " has no memory image");
                return;
            }
            auto frame = std::make_shared<SharedImage>(std::move(combined));
            frame->setMatrix(first.matrix(i));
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

OwningDataList LabelsOperationsAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
