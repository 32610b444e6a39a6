/*
 * Merges several label maps into one by taking the largest value at each element. The input maps
 * are held by raw pointer and are not deleted here, so they must outlive the computation. A run
 * first rules out missing or empty maps, then compares every map with the first, and only then
 * folds the others into copies of the first map's frames. The new set stays in the object until it
 * is taken.
 */
#include "host/imageproc/LabelsOperationsAlgorithm.h"

#include <algorithm>
#include <new>
#include <string>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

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
    // A count mismatch means that some entries of the list are not images, so a mixed list is
    // refused.
    if (sets.empty() || int(sets.size()) != data.size()) return false;
    for (SharedImageSet const* set : sets)
        if (set->empty()) return false;
    // With a null `algorithm` the call only tests the list and creates nothing.
    if (algorithm) *algorithm = new LabelsOperationsAlgorithm(sets);
    return true;
}

bool LabelsOperationsAlgorithm::checkInputs() {
    // The parameter is a plain int and its setter accepts any value, so the range is enforced
    // here.
    if (operation.value() != UnionByMaximum) {
        FrameSupport::fail(*this, 2, kCategory, "Unknown operation " + std::to_string(operation.value()));
        return false;
    }
    SharedImageSet const& first = *m_labelMaps.front();
    for (SharedImageSet const* map : m_labelMaps) {
        // Comparing the counts first keeps `img(i)` within the frames of both sets.
        bool fits = map->size() == first.size();
        for (int i = 0; fits && i < first.size(); ++i)
            fits = map->img(i)->compatible(*first.img(i), false, true, true);
        if (!fits) {
            FrameSupport::fail(*this, 2, kCategory,
                               "The label maps differ in frames, size, channels or pixel type");
            return false;
        }
    }
    return true;
}

void LabelsOperationsAlgorithm::compute() {
    // Dropping the earlier result first means a failed run cannot leave it behind as output.
    m_output.reset();
    bool const missing =
        m_labelMaps.empty() || std::any_of(m_labelMaps.begin(), m_labelMaps.end(),
                                           [](SharedImageSet const* map) { return !map || map->empty(); });
    // This has to precede `checkInputs()`, which dereferences the first map and all others
    // unchecked.
    if (missing) {
        FrameSupport::fail(*this, 3, kCategory, "A label map is missing or has no frames");
        return;
    }
    if (!checkInputs()) return;
    SharedImageSet& first = *m_labelMaps.front();
    auto results = FrameSupport::processFrames(*this, first, kCategory, [this](SharedImage& frame, int i) {
        MemImage const* base = frame.mem();
        // The maximum is written in place, so it works on a clone and the first map keeps its
        // pixels.
        std::unique_ptr<MemImage> combined = base ? base->clone() : nullptr;
        for (std::size_t m = 1; combined && m < m_labelMaps.size(); ++m) {
            MemImage const* other = m_labelMaps[m]->mem(i);
            if (!other) return std::unique_ptr<MemImage>();
            ImageProcessing::withTyped(*combined, [&](auto& typed) {
                using T = typename std::decay_t<decltype(typed)>::value_type;
                // The cast takes the pixel type of the first map's frame, which relies on
                // `checkInputs()` having accepted the other map.
                auto const* values = static_cast<T const*>(other->data());
                T* data = typed.pointer();
                // Values 0, 3 and 2 from three maps become 0, then 3, and stay 3; the order of the
                // maps does not matter.
                for (std::size_t e = 0; e < typed.elementCount(); ++e) data[e] = std::max(data[e], values[e]);
            });
        }
        return combined;
    });
    if (results.empty()) return;
    m_output =
        FrameSupport::commitResults(first, std::move(results), FrameSupport::frameMatrices(first), true);
    m_output->setModality(Data::LABEL);
    setStatus(0);
    // Emitted last, so receivers find the output, its modality and the status already set.
    outputChanged.emitSignal();
}

OwningDataList LabelsOperationsAlgorithm::takeOutput() {
    return FrameSupport::handOver(m_output);
}

}  // namespace Kalvenor
