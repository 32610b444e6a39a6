#include "labelmaps/LabelsToNarrowBandAlgorithm.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/ItkSetup.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "";
constexpr char const* kWidthKey = "Narrow Band Width";

/// The region grown (mode 0) or shrunk (mode 1) by `radius`; null when the morphology fails.
std::unique_ptr<SharedImageSet> morphology(SharedImageSet& region, int mode, int radius) {
    MorphologicalOperationsAlgorithm operation(&region);
    operation.setOpMode(mode);
    operation.setOpSize(radius);
    operation.setInPlace(false);
    operation.compute();
    if (operation.status() != 0) return nullptr;
    return operation.takeOutput().extractFirstImage();
}

/// The bytes of every frame of `set`.
MemoryBudget::Need setBytes(SharedImageSet const& set) {
    MemoryBudget::Need need;
    for (int i = 0; i < set.size(); ++i)
        if (MemImage const* frame = set.mem(i))
            need.add({std::int64_t(frame->descriptor().elementCount())}, frame->descriptor().typeSize());
    return need;
}

/// The unsigned 8-bit values of the single frame of `set` when it holds `count` of them.
unsigned char const* valuesOf(SharedImageSet const* set, std::size_t count) {
    auto const* frame = set ? dynamic_cast<TypedImage<unsigned char> const*>(set->mem(0)) : nullptr;
    if (!frame || frame->descriptor().elementCount() != count) return nullptr;
    return frame->pointer();
}

}  // namespace

LabelsToNarrowBandAlgorithm::LabelsToNarrowBandAlgorithm(SharedImageSet* input) : m_input(input) {}

LabelsToNarrowBandAlgorithm::~LabelsToNarrowBandAlgorithm() = default;

bool LabelsToNarrowBandAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    if (images.size() != 1 || data.getImage(0, 0) != images.front()) return false;
    if (algorithm) *algorithm = new LabelsToNarrowBandAlgorithm(images.front());
    return true;
}

void LabelsToNarrowBandAlgorithm::configure(Properties const* properties) {
    if (properties) properties->param(kWidthKey, m_bandWidth);
}

void LabelsToNarrowBandAlgorithm::configuration(Properties* properties) const {
    if (properties) properties->setParam(kWidthKey, m_bandWidth);
}

int LabelsToNarrowBandAlgorithm::radius(double bandWidth, Eigen::Vector3d const& spacing,
                                        Eigen::Vector3i const& dimensions) {
    double const pixels = 0.5 * bandWidth / (spacing.sum() / 3.0) + 0.5;
    // A radius that reaches across the frame gives the band of any larger one, so the frame bounds
    // the work (and keeps NaN, huge widths and tiny spacings out of the integer conversion).
    double const largest = std::max(2, MorphologicalOperationsAlgorithm::largestEffectiveSize(
                                           dimensions, MorphologicalOperationsAlgorithm::Euclidean));
    if (!(pixels >= 2.0)) return 2;
    return int(std::min(pixels, largest));
}

MemoryBudget::Need LabelsToNarrowBandAlgorithm::memoryNeed(SharedImageSet const& input, double bandWidth) {
    // The result, a copy of every frame, then per frame: its region, the eroded and the dilated
    // region, and while one of them is made the toolkit's output and its map of the region's pixels,
    // which covers the frame and a pixel around it (around the slice of a one-slice frame), and what
    // the toolkit's binary filters keep of the structuring element (its mask, offsets and the sets of
    // offsets by which neighbouring pixels differ: about 160 bytes an element) beside their own
    // objects (a quarter of a megabyte). The toolkit's output is counted at the map's size as well:
    // the dilation's buffers take the places the erosion's left, its output that of the erosion's
    // map, so that its own map takes new room.
    MemoryBudget::Need need = setBytes(input);
    MemoryBudget::Need frames;
    for (int i = 0; i < input.size(); ++i) {
        MemImage const* frame = input.mem(i);
        if (!frame || frame->pixelType() != UnsignedByte) continue;
        std::int64_t const pixels = std::int64_t(frame->descriptor().pixelCount());
        Eigen::Vector3i const size = frame->dimensions();
        int const r = radius(bandWidth, frame->spacing(), size);
        std::int64_t elements = 1;
        for (int axis = 0; axis < 3; ++axis)
            if (size[axis] > 1) elements *= 2 * std::int64_t(std::min(r, size[axis] - 1)) + 1;
        std::int64_t const slices = size.z() > 1 ? std::int64_t(size.z()) + 2 : 1;
        MemoryBudget::Need one;
        one.add({3, pixels}, 1)
            .add({2, std::int64_t(size.x()) + 2, std::int64_t(size.y()) + 2, slices}, 1)
            .add({elements}, 168)
            .add({256 * 1024}, 1);
        frames = MemoryBudget::Need::larger(frames, one);
    }
    return need.add(frames);
}

void LabelsToNarrowBandAlgorithm::compute() {
    if (!m_input) {
        KALVENOR_LOG(Log::Error, kCategory, "There is no label map to reduce to a narrow band");
        setStatus(3);
        return;
    }
    m_output.reset();
    // The toolkit starts its thread pool with its first filter in the process, each thread taking
    // the room of its stack out of the address space left: started before the check, so that the
    // check sees what is left after it. A process without room for even one of them cannot run the
    // morphology; the check then counts that room (a thread's and the spare one the pool keeps).
    // Where the system would start none of them (a limit on processes), the run is refused.
    MemoryBudget::Need need = memoryNeed(*m_input, m_bandWidth);
    try {
        need.add(ItkSetup::prepareBeforeCheck());
    } catch (Threading::ThreadStacks::Refused const&) {
        setStatus(2);
        return;
    }
    // So do the workers of the OpenMP team that the thresholding and the copies run on: the team is
    // sized and started here and held for the run, so that no later region starts workers whose
    // stacks the check did not see (on eight processors, up to 56 MB that the last buffer needs).
    std::int64_t largestFrame = 0;
    for (int i = 0; i < m_input->size(); ++i)
        if (MemImage const* frame = m_input->mem(i))
            largestFrame = std::max(largestFrame, std::int64_t(frame->descriptor().elementCount()));
    int const team = Threading::ParallelTeam::size(largestFrame);
    Threading::ParallelTeam::Fixed const heldTeam(team);
    Threading::ParallelTeam::startWorkers(team);
    if (!MemoryBudget::fits(need, kCategory, "The narrow band",
                            "choose a narrower band or a smaller label map")) {
        setStatus(2);
        return;
    }
    m_output = m_input->clone();
    int status = 0;
    Progress::Task task(progress(), m_input->size(), "Computing...");
    for (int i = 0; i < m_input->size(); ++i) {
        auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(m_input->mem(i));
        if (!frame) continue;
        std::size_t const count = frame->descriptor().elementCount();
        unsigned char const* values = frame->pointer();
        std::bitset<256> present;
        for (std::size_t k = 0; k < count; ++k) present.set(values[k]);
        if (present.count() == 1) {
            KALVENOR_LOG(Log::Warning, kCategory, "Only one value in the labels map");
            continue;
        }
        // Every labelled pixel belongs to the region, whatever its label.
        std::unique_ptr<MemImage> thresholded = ImageProcessing::createThresholded(
            *frame, 0.5, Flags<ImageProcessing::ThresholdingOptions>(0x28u));
        if (!thresholded) {
            KALVENOR_LOG(Log::Error, kCategory, "Could not threshold frame " + std::to_string(i));
            status = 1;
            continue;
        }
        int const r = radius(m_bandWidth, thresholded->spacing(), thresholded->dimensions());
        SharedImageSet region(std::shared_ptr<Image>(std::move(thresholded)));
        std::unique_ptr<SharedImageSet> eroded =
            morphology(region, MorphologicalOperationsAlgorithm::Erosion, r);
        std::unique_ptr<SharedImageSet> dilated =
            morphology(region, MorphologicalOperationsAlgorithm::Dilation, r);
        unsigned char const* e = valuesOf(eroded.get(), count);
        unsigned char const* d = valuesOf(dilated.get(), count);
        auto* target = dynamic_cast<TypedImage<unsigned char>*>(m_output->mem(i));
        if (!e || !d || !target || target->descriptor().elementCount() != count) {
            KALVENOR_LOG(Log::Error, kCategory, "The morphology of frame " + std::to_string(i) + " failed");
            status = 1;
            continue;
        }
        unsigned char* out = target->pointer();
        for (std::size_t k = 0; k < count; ++k)
            if (!(e[k] == 0 && d[k] == 1)) out[k] = 0;
        m_output->get(i)->setDirtyMem();
        task.setCurrentStep(i);
    }
    setStatus(status);
    outputChanged.emitSignal();
}

OwningDataList LabelsToNarrowBandAlgorithm::takeOutput() {
    OwningDataList list;
    list.add(std::move(m_output));
    return list;
}

}  // namespace Kalvenor
