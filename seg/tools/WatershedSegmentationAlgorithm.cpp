#include "seg/tools/WatershedSegmentationAlgorithm.h"

#include <memory>
#include <tuple>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "seg/tools/Watershed.h"
#include "seg/tools/WatershedComputer.h"

namespace Kalvenor {

namespace {

constexpr char const* kCreateNewLabels = "Create New Labels";

}  // namespace

bool WatershedSegmentationAlgorithm::createCompatible(DataList const& data, Algorithm** a) {
    std::vector<SharedImageSet*> const sets = data.getImages(0, 0);
    if (data.size() != 2 || sets.size() != 2) return false;
    SharedImageSet& image = *sets[0];
    SharedImageSet& labelMap = *sets[1];
    if (image.size() != labelMap.size()) return false;
    for (int i = 0; i < image.size(); ++i) {
        Image const* imageFrame = image.img(i);
        Image const* labelFrame = labelMap.img(i);
        if (!imageFrame || !labelFrame || !imageFrame->compatible(*labelFrame, true, false, true) ||
            labelFrame->pixelType() != UnsignedByte)
            return false;
    }
    if (a) *a = new WatershedSegmentationAlgorithm(image, labelMap);
    return true;
}

WatershedSegmentationAlgorithm::WatershedSegmentationAlgorithm(SharedImageSet& image,
                                                               SharedImageSet& labelMap)
    : Algorithm(DataList({&image, &labelMap})), m_image(image), m_labelMap(labelMap) {
    configureDefaults();
}

WatershedSegmentationAlgorithm::~WatershedSegmentationAlgorithm() = default;

void WatershedSegmentationAlgorithm::configure(Properties const* p) {
    if (!p) return;
    Algorithm::configure(p);
    p->param(kCreateNewLabels, m_createNewLabels);
}

void WatershedSegmentationAlgorithm::configuration(Properties* p) const {
    if (!p) return;
    Algorithm::configuration(p);
    p->setParam(kCreateNewLabels, m_createNewLabels, false);
}

void WatershedSegmentationAlgorithm::fail(int status, std::string const& reason) {
    setStatus(status);
    KALVENOR_LOG(Log::Error, "", "Watershed segmentation: " + reason);
}

std::pair<double, double> WatershedSegmentationAlgorithm::windowLevel() const {
    if (auto const* display = m_image.components().get<DisplayOptions2d>())
        return {display->window(), display->level()};
    MemImage const* frame = m_image.mem(-1);
    double minimum = 0.0, maximum = 1.0;
    if (frame && frame->elementCount() > 0) std::tie(minimum, maximum) = frame->originalValueRange();
    return {maximum - minimum, (minimum + maximum) / 2.0};
}

MemoryBudget::Need WatershedSegmentationAlgorithm::memoryNeed() const {
    int const frameIndex = m_image.focusedIndex();
    MemImage const* imageFrame = m_image.mem(-1);
    MemImage const* labelFrame = frameIndex < m_labelMap.size() ? m_labelMap.mem(frameIndex) : nullptr;
    if (!imageFrame || !labelFrame) return MemoryBudget::Need();
    // The image quantised to bytes and the seeds flooded in a copy, with the flooding's own buffers;
    // then, for new labels, a copy of the label map, which the flooding's buffers are gone for.
    MemoryBudget::Need need;
    need.add({std::int64_t(imageFrame->descriptor().pixelCount()), imageFrame->channels()}, 1);
    need.add({std::int64_t(labelFrame->elementCount())}, 1);
    MemoryBudget::Need copy;
    for (int i = 0; m_createNewLabels && i < m_labelMap.size(); ++i)
        if (MemImage const* frame = m_labelMap.mem(i))
            copy.add({std::int64_t(frame->elementCount())}, frame->descriptor().typeSize());
    return need.add(MemoryBudget::Need::larger(
        Watershed::memoryNeed(imageFrame->dimensions(), imageFrame->channels()), copy));
}

void WatershedSegmentationAlgorithm::compute() {
    setStatus(-1);
    int const frameIndex = m_image.focusedIndex();
    MemImage const* imageFrame = m_image.mem(-1);
    if (!imageFrame) return fail(3, "the image has no frame to segment");
    auto* labelFrame = frameIndex < m_labelMap.size()
                           ? dynamic_cast<TypedImage<unsigned char>*>(m_labelMap.mem(frameIndex))
                           : nullptr;
    if (!labelFrame)
        return fail(2, "the label map has no unsigned 8-bit frame " + std::to_string(frameIndex));

    MemoryBudget::Need const need = memoryNeed();
    if (!MemoryBudget::fits(need, "", "The watershed segmentation", "choose a smaller image")) {
        setStatus(2);
        return;
    }
    // The flooding runs on the computer's own thread, whose stack takes its room when the thread
    // starts (as much as `ulimit -s` allows, and the allocator's heap for it): the address space left
    // must hold it beside the buffers, with the spare room every start of threads keeps, or the run
    // is refused rather than failing past its check. The thread starts before anything else is made.
    MemoryBudget::Need withThread = need;
    withThread.add({2}, Threading::ThreadStacks::systemDefault());
    if (!MemoryBudget::fitsMapping(withThread, MemoryBudget::mappable(), "",
                                   "The watershed segmentation with its flooding thread",
                                   "lower the stack-size limit (ulimit -s) or choose a smaller image")) {
        setStatus(2);
        return;
    }
    auto const computer = std::make_unique<WatershedComputer>();
    // A computer whose thread the system refused (a limit on processes) has said so: refused.
    if (computer->state() == 2) {
        setStatus(2);
        return;
    }

    auto const [window, level] = windowLevel();
    auto source = Watershed::quantizeAndBakeWindowLevel(*imageFrame, window, level);
    if (!source)
        return fail(2, "images of pixel type " + std::string(pixelTypeName(imageFrame->pixelType())) +
                           " cannot be segmented");

    // The worker emits `stopped` before `getResult(true)` returns, so the outcome is known here.
    WatershedComputer::StopReason outcome = WatershedComputer::Failed;
    computer->stopped.connect(nullptr,
                              [&outcome](WatershedComputer::StopReason reason, int) { outcome = reason; });
    computer->setSource(std::move(source));
    computer->setSeeds(labelFrame->cloneTyped());
    computer->start(true);
    std::unique_ptr<TypedImage<unsigned char>> result = computer->getResult(true);

    // Only a finished flooding is a result: after Incompatible the computer hands back the seeds unflooded.
    if (outcome == WatershedComputer::Incompatible)
        return fail(2, "label-map frame " + std::to_string(frameIndex) + " does not fit the image frame");
    if (outcome != WatershedComputer::Finished || !result) return fail(1, "the flooding did not finish");

    if (m_createNewLabels) {
        m_output = m_labelMap.clone();
        m_output->get(frameIndex)->update(*result);
    } else {
        m_labelMap.get(frameIndex)->update(*result);
    }
    setStatus(0);
    outputChanged.emitSignal();
}

OwningDataList WatershedSegmentationAlgorithm::takeOutput() {
    OwningDataList output;
    output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
