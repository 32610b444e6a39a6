#include "labelmaps/LabelMapInterpolationAlgorithm.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <map>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/CombineImagesAsVolumeAlgorithm.h"
#include "host/imageproc/ExtractImagesFromVolumeAlgorithm.h"
#include "host/imageproc/LabelsOperationsAlgorithm.h"
#include "labelmaps/MorphologicalInterpolationAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelMapInterpolationAlgorithm";

TypedImage<unsigned char>* bytes(SharedImage& frame) {
    return dynamic_cast<TypedImage<unsigned char>*>(frame.mem());
}

/// Number of interior pixels that make a frame labelled. In a volume slice a pixel also needs a
/// non-zero diagonal neighbour, so that stray pixels and one-pixel lines cut by the slicing do not
/// count as a drawn slice.
std::size_t qualifyingPixels(TypedImage<unsigned char> const& frame, bool isVolume) {
    int const width = frame.width();
    int const height = frame.height();
    std::size_t count = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < width - 1; ++x) {
            if (!frame.value(x, y)) continue;
            if (isVolume && !frame.value(x - 1, y - 1) && !frame.value(x + 1, y - 1) &&
                !frame.value(x - 1, y + 1) && !frame.value(x + 1, y + 1))
                continue;
            ++count;
        }
    return count;
}

/// Which label values occur in the frame.
std::array<bool, 256> labelsIn(TypedImage<unsigned char> const& frame) {
    std::array<bool, 256> present{};
    for (std::size_t p = 0, end = std::size_t(frame.elementCount()); p < end; ++p)
        present[frame.pointer()[p]] = true;
    return present;
}

/// A one-frame label map holding 1 where `frame` holds `label`, else 0.
std::unique_ptr<SharedImageSet> binaryOf(SharedImage const& frame, unsigned char label) {
    std::shared_ptr<SharedImage> copy = frame.clone();
    auto* values = bytes(*copy);
    for (std::size_t p = 0, end = std::size_t(values->elementCount()); p < end; ++p)
        values->pointer()[p] = values->pointer()[p] == label;
    copy->setDirtyMem();
    auto set = std::make_unique<SharedImageSet>(copy);
    set->setModality(Data::LABEL);
    return set;
}

std::string describeGaps(std::vector<std::pair<int, int>> const& gaps) {
    std::string text;
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("{} -> {}", gaps[i].first, gaps[i].second);
    }
    return text;
}

}  // namespace

LabelMapInterpolationAlgorithm::LabelMapInterpolationAlgorithm(SharedImageSet* labelMap)
    : m_labelMap(labelMap) {
    numInterpolationsPerStep.setLabel("Iterations per step");
    morphoKernelSize.setLabel("Kernel Size");
}

LabelMapInterpolationAlgorithm::~LabelMapInterpolationAlgorithm() = default;

bool LabelMapInterpolationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    std::vector<SharedImageSet*> const sets = data.getImages(0, Data::LABEL);
    if (sets.size() != 1) return false;
    SharedImageSet* set = sets.front();
    if (set->empty()) return false;
    for (int i = 0; i < set->size(); ++i)
        if (set->img(i)->pixelType() != UnsignedByte || set->img(i)->channels() > 1) return false;
    bool const isVolume = set->size() == 1 && set->img()->slices() > 1;
    bool const isSequence = set->size() >= 2 && set->img()->slices() == 1;
    if (!isVolume && !isSequence) return false;
    if (algorithm) *algorithm = new LabelMapInterpolationAlgorithm(set);
    return true;
}

std::vector<LabelMapInterpolationAlgorithm::Stack> LabelMapInterpolationAlgorithm::buildStacks() const {
    std::vector<Stack> stacks;
    if (m_labelMap->img()->slices() >= 2) {
        for (int axis = 0; axis < 3; ++axis) {
            ExtractImagesFromVolumeAlgorithm extraction(m_labelMap);
            extraction.axis.setValue(axis);
            extraction.compute();
            std::unique_ptr<SharedImageSet> slices = extraction.takeOutput().extractFirstImage();
            if (!slices) {
                KALVENOR_LOG(Log::Warning, kCategory,
                             "Could not extract slices from volume along axe " + std::to_string(axis));
                continue;
            }
            stacks.push_back({std::move(slices), axis});
        }
    } else if (m_labelMap->size() > 1) {
        stacks.push_back({m_labelMap->clone(SharedImageSet::FullCopy), 0});
    }
    return stacks;
}

void LabelMapInterpolationAlgorithm::compute() {
    setStatus(1);
    if (!m_labelMap || m_labelMap->empty()) return;
    if (numInterpolationsPerStep.value() < 1 || morphoKernelSize.value() < 1) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Invalid settings: iterations per step and kernel size must be at least 1");
        return;
    }
    Progress::Task task(progress(), 100, "Computing...");
    bool const isVolume = m_labelMap->img()->slices() >= 2;
    std::vector<Stack> stacks = buildStacks();
    if (stacks.empty()) {
        // Also a volume none of whose axes could be sliced: there is nothing to interpolate.
        KALVENOR_LOG(Log::Error, kCategory, "No sets of slices could be generated from the input");
        return;
    }
    task.setCurrentStep(10);
    std::vector<std::unique_ptr<SharedImageSet>> results;
    for (std::size_t j = 0; j < stacks.size(); ++j) {
        task.setCurrentStep(int(double(j) * 85.0 / double(stacks.size())) + 10);
        if (task.wasCanceled()) return;
        if (!fillStack(stacks[j], isVolume, task)) return;
        if (!isVolume) {
            results.push_back(std::move(stacks[j].frames));
            continue;
        }
        std::vector<SharedImage*> frames;
        for (int f = 0; f < stacks[j].frames->size(); ++f) frames.push_back(stacks[j].frames->get(f));
        CombineImagesAsVolumeAlgorithm combination(frames, 0.0);
        combination.axis.setValue(stacks[j].axis);
        combination.sliceSpacing.setValue(0.0);
        combination.compute();
        std::unique_ptr<SharedImageSet> volume = combination.takeOutput().extractFirstImage();
        if (!volume) return;
        volume->setMatrix(m_labelMap->matrix());
        results.push_back(std::move(volume));
    }
    task.setCurrentStep(95);
    if (isVolume) {
        std::vector<SharedImageSet*> volumes;
        for (auto const& volume : results) volumes.push_back(volume.get());
        LabelsOperationsAlgorithm union_(volumes);
        union_.setOperation(LabelsOperationsAlgorithm::UnionByMaximum);
        union_.compute();
        m_output = union_.takeOutput().extractFirstImage();
        if (!m_output) return;
    } else {
        m_output = std::move(results.front());
    }
    setStatus(0);
}

bool LabelMapInterpolationAlgorithm::fillStack(Stack& stack, bool isVolume, Progress::Task const& task) {
    SharedImageSet& frames = *stack.frames;
    if (frames.size() < 2) {
        KALVENOR_LOG(Log::Warning, kCategory, "Invalid slices");
        return false;
    }
    std::vector<Gap> gaps;
    int lastLabelled = -1;
    for (int f = 0; f < frames.size(); ++f) {
        auto const* frame = bytes(*frames.get(f));
        if (!frame || qualifyingPixels(*frame, isVolume) == 0) continue;
        if (lastLabelled >= 0 && lastLabelled != f - 1) gaps.emplace_back(lastLabelled, f);
        lastLabelled = f;
    }
    if (!gaps.empty())
        KALVENOR_LOG(Log::Info, kCategory,
                     "List of frames to be interpolated in axis " + std::to_string(stack.axis) + ": " +
                         describeGaps(gaps));
    else
        KALVENOR_LOG(Log::Info, kCategory,
                     "No frame to interpolate in axis " + std::to_string(stack.axis) +
                         " (need at least two labelled frames)");
    std::vector<Gap> worklist = std::move(gaps);
    while (!worklist.empty()) {
        if (task.wasCanceled()) return false;
        // A gap reads its two end frames and writes only frames strictly between them, so the gaps
        // of one round touch no frame another one writes: they are filled on threads of their own
        // (each frame's toolkit filters then stay on its thread), and the next round's gaps keep
        // the order they would have had one after another.
        // Logged here, in the order of the round, whichever thread fills a gap first.
        for (auto const& [a, b] : worklist)
            KALVENOR_LOG(Log::Debug, kCategory,
                         "Interpolating between " + std::to_string(a) + " and " + std::to_string(b));
        std::vector<std::vector<Gap>> subGaps(worklist.size());
        std::atomic<bool> filled{true};
#pragma omp parallel for schedule(dynamic, 1)
        for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(worklist.size()); ++i)
            if (filled.load() && !fillGap(frames, worklist[std::size_t(i)], subGaps[std::size_t(i)]))
                filled.store(false);
        if (!filled.load()) return false;
        std::vector<Gap> next;
        for (std::vector<Gap> const& gapsOfGap : subGaps)
            next.insert(next.end(), gapsOfGap.begin(), gapsOfGap.end());
        worklist = std::move(next);
    }
    return true;
}

bool LabelMapInterpolationAlgorithm::fillGap(SharedImageSet& stack, Gap gap, std::vector<Gap>& next) {
    auto const [a, b] = gap;
    std::array<bool, 256> const inFirst = labelsIn(*bytes(*stack.get(a)));
    std::array<bool, 256> const inSecond = labelsIn(*bytes(*stack.get(b)));
    int const count = std::min(b - a - 1, numInterpolationsPerStep.value());
    std::vector<Gap> subGaps;
    bool anyCommon = false;
    for (int label = 1; label < 256; ++label) {
        if (!inFirst[std::size_t(label)] || !inSecond[std::size_t(label)]) continue;
        anyCommon = true;
        KALVENOR_LOG(Log::Debug, kCategory, "Interpolating label " + std::to_string(label));
        auto const value = static_cast<unsigned char>(label);
        std::unique_ptr<SharedImageSet> first = binaryOf(*stack.get(a), value);
        std::unique_ptr<SharedImageSet> second = binaryOf(*stack.get(b), value);
        MorphologicalInterpolationAlgorithm interpolation(first.get(), second.get());
        interpolation.numInterpolations.setValue(count);
        interpolation.morphoKernelSize.setValue(morphoKernelSize.value());
        interpolation.compute();
        std::unique_ptr<SharedImageSet> shapes = interpolation.takeOutput().extractFirstImage();
        if (!shapes || shapes->size() < count) return false;

        // Positions in doubles, truncated: a position can come out one low and fall on a or on the
        // previous one; a later shape then replaces the earlier one, and a shape on frame a is not
        // used, so the labelled end frame never changes.
        std::map<int, SharedImage*> placed;
        subGaps.clear();
        int previous = a;
        for (int k = 1; k <= count; ++k) {
            int const index = a + int((double(k) / double(count + 1)) * double(b - a));
            placed[index] = shapes->get(k - 1);
            if (index > previous + 1) subGaps.emplace_back(previous, index);
            previous = index;
        }
        if (b > previous + 1) subGaps.emplace_back(previous, b);

        for (auto const& [index, shape] : placed) {
            if (index <= a || index >= b) continue;
            auto* target = bytes(*stack.get(index));
            auto const* source = bytes(*shape);
            for (std::size_t p = 0, end = std::size_t(target->elementCount()); p < end; ++p)
                if (source->pointer()[p]) target->pointer()[p] = std::max(target->pointer()[p], value);
            stack.get(index)->setDirtyMem();
        }
    }
    if (anyCommon) next.insert(next.end(), subGaps.begin(), subGaps.end());
    return true;
}

OwningDataList LabelMapInterpolationAlgorithm::takeOutput() {
    OwningDataList list;
    if (m_output) {
        m_output->setName("Interpolation");
        list.add(std::move(m_output));
    }
    return list;
}

}  // namespace Kalvenor
