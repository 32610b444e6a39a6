#include "labelmaps/LabelMapInterpolationAlgorithm.h"

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/VolumeSlicing.h"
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
    unsigned char const* values = frame.pointer();
    std::size_t const end = std::size_t(frame.elementCount());
    // Label maps are mostly background: blocks of zeros are passed over whole.
    constexpr std::size_t kBlock = 64;
    std::size_t p = 0;
    for (; p + kBlock <= end; p += kBlock) {
        unsigned char any = 0;
        for (std::size_t i = 0; i < kBlock; ++i) any |= values[p + i];
        if (!any) {
            present[0] = true;
            continue;
        }
        for (std::size_t i = 0; i < kBlock; ++i) present[values[p + i]] = true;
    }
    for (; p < end; ++p) present[values[p]] = true;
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

/// The gaps between the labelled frames: pairs of labelled frames with unlabelled frames between.
std::vector<std::pair<int, int>> gapsBetween(std::vector<char> const& labelled) {
    std::vector<std::pair<int, int>> gaps;
    int last = -1;
    for (int f = 0; f < int(labelled.size()); ++f) {
        if (!labelled[std::size_t(f)]) continue;
        if (last >= 0 && last != f - 1) gaps.emplace_back(last, f);
        last = f;
    }
    return gaps;
}

void logGaps(int axis, std::vector<std::pair<int, int>> const& gaps) {
    if (!gaps.empty())
        KALVENOR_LOG(
            Log::Info, kCategory,
            "List of frames to be interpolated in axis " + std::to_string(axis) + ": " + describeGaps(gaps));
    else
        KALVENOR_LOG(Log::Info, kCategory,
                     "No frame to interpolate in axis " + std::to_string(axis) +
                         " (need at least two labelled frames)");
}

/// For each axis of the volume, which of its slices along that axis are labelled: they hold an
/// interior pixel (not on the slice's border) that is non-zero and has a non-zero diagonal neighbour
/// in the slice's plane, as `qualifyingPixels` counts them on the cut slices. One pass over the
/// volume on the calling thread: it takes a few milliseconds, less than waking a team of threads on
/// a busy machine.
std::array<std::vector<char>, 3> labelledSlices(TypedImage<unsigned char> const& volume) {
    Eigen::Vector3i const dims = volume.dimensions();
    std::array<std::vector<char>, 3> found;
    for (int axis = 0; axis < 3; ++axis) found[std::size_t(axis)].assign(std::size_t(dims[axis]), 0);
    std::ptrdiff_t const sy = dims.x(), sz = std::ptrdiff_t(dims.x()) * dims.y();
    unsigned char const* values = volume.pointer();
    for (int z = 0; z < dims.z(); ++z) {
        bool const interiorZ = z >= 1 && z < dims.z() - 1;
        for (int y = 0; y < dims.y(); ++y) {
            bool const interiorY = y >= 1 && y < dims.y() - 1;
            unsigned char const* row = values + z * sz + y * sy;
            for (int x = 0; x < dims.x(); ++x) {
                // Label maps are mostly background: runs of zeros are passed over eight at once.
                if (x + 8 <= dims.x()) {
                    std::uint64_t word;
                    std::memcpy(&word, row + x, sizeof word);
                    if (!word) {
                        x += 7;
                        continue;
                    }
                }
                if (!row[x]) continue;
                bool const interiorX = x >= 1 && x < dims.x() - 1;
                unsigned char const* p = row + x;
                if (interiorX && interiorY && !found[2][std::size_t(z)] &&
                    (p[-1 - sy] || p[1 - sy] || p[-1 + sy] || p[1 + sy]))
                    found[2][std::size_t(z)] = 1;
                if (interiorX && interiorZ && !found[1][std::size_t(y)] &&
                    (p[-1 - sz] || p[1 - sz] || p[-1 + sz] || p[1 + sz]))
                    found[1][std::size_t(y)] = 1;
                if (interiorY && interiorZ && !found[0][std::size_t(x)] &&
                    (p[-sy - sz] || p[sy - sz] || p[-sy + sz] || p[sy + sz]))
                    found[0][std::size_t(x)] = 1;
            }
        }
    }
    return found;
}

}  // namespace

/// The frames of one stack: the frames of a sequence's copy, or the slices along one axis of a
/// volume buffer. Frames are read whole and raised pixel by pixel; the gaps of a round touch
/// disjoint frames, so several threads may work on one stack.
class LabelMapInterpolationAlgorithm::Frames {
public:
    explicit Frames(SharedImageSet& sequence) : m_sequence(&sequence) {}
    /// Slices along `axis` of `volume`, posed as the slices cut from a volume frame with
    /// `volumeMatrix` are.
    Frames(MemImage& volume, int axis, Eigen::Matrix4d const& volumeMatrix)
        : m_volume(dynamic_cast<TypedImage<unsigned char>*>(&volume)),
          m_axis(axis),
          m_volumeMatrix(volumeMatrix) {}

    int count() const { return m_sequence ? m_sequence->size() : m_volume->dimensions()[m_axis]; }

    /// The pixels of all frames together.
    std::int64_t pixels() const {
        if (!m_sequence) return m_volume->dimensions().cast<std::int64_t>().prod();
        return m_sequence->empty()
                   ? 0
                   : std::int64_t(m_sequence->img(0)->descriptor().pixelCount()) * m_sequence->size();
    }

    /// Frame `f`: the sequence's own frame, or a new slice with the pose a cut slice gets.
    std::shared_ptr<SharedImage> get(int f) const {
        if (m_sequence) return m_sequence->getShared(f);
        std::unique_ptr<MemImage> slice = VolumeSlicing::cutSlice(*m_volume, m_axis, f);
        if (!slice) throw std::bad_alloc();
        auto frame = std::make_shared<SharedImage>(std::move(slice));
        frame->setMatrix(
            VolumeSlicing::sliceMatrix(m_volumeMatrix, m_axis, f, count(), m_volume->spacing()[m_axis]));
        return frame;
    }

    /// Raises frame `f` to at least `label` wherever `shape` (a frame of the stack's size) is
    /// non-zero.
    void raise(int f, TypedImage<unsigned char> const& shape, unsigned char label) {
        unsigned char const* source = shape.pointer();
        if (m_sequence) {
            SharedImage& frame = *m_sequence->get(f);
            unsigned char* target = bytes(frame)->pointer();
            for (std::size_t p = 0, end = std::size_t(shape.elementCount()); p < end; ++p)
                if (source[p]) target[p] = std::max(target[p], label);
            frame.setDirtyMem();
            return;
        }
        Eigen::Vector3i const dims = m_volume->dimensions();
        Eigen::Vector2i const plane = VolumeSlicing::inPlaneAxes(m_axis);
        std::ptrdiff_t const stride[3] = {1, dims.x(), std::ptrdiff_t(dims.x()) * dims.y()};
        std::ptrdiff_t const su = stride[plane.x()], sv = stride[plane.y()];
        unsigned char* base = m_volume->pointer() + std::ptrdiff_t(f) * stride[m_axis];
        int const width = dims[plane.x()], height = dims[plane.y()];
        for (int v = 0; v < height; ++v) {
            unsigned char const* row = source + std::ptrdiff_t(v) * width;
            unsigned char* target = base + v * sv;
            for (int u = 0; u < width; ++u)
                if (row[u]) target[u * su] = std::max(target[u * su], label);
        }
    }

private:
    SharedImageSet* m_sequence = nullptr;
    TypedImage<unsigned char>* m_volume = nullptr;
    int m_axis = 0;
    Eigen::Matrix4d m_volumeMatrix = Eigen::Matrix4d::Identity();
};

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

void LabelMapInterpolationAlgorithm::compute() {
    setStatus(1);
    if (!m_labelMap || m_labelMap->empty()) return;
    if (numInterpolationsPerStep.value() < 1 || morphoKernelSize.value() < 1) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Invalid settings: iterations per step and kernel size must be at least 1");
        return;
    }
    Progress::Task task(progress(), 100, "Computing...");
    bool done = false;
    try {
        if (m_labelMap->img()->slices() >= 2)
            done = computeVolume(task);
        else if (m_labelMap->size() > 1)
            done = computeSequence(task);
        else
            KALVENOR_LOG(Log::Error, kCategory, "No sets of slices could be generated from the input");
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, kCategory, "Not enough memory for the interpolation");
    }
    if (done) setStatus(0);
}

bool LabelMapInterpolationAlgorithm::computeSequence(Progress::Task& task) {
    std::unique_ptr<SharedImageSet> stack = m_labelMap->clone(SharedImageSet::FullCopy);
    task.setCurrentStep(10);
    if (task.wasCanceled()) return false;
    if (stack->size() < 2) {
        KALVENOR_LOG(Log::Warning, kCategory, "Invalid slices");
        return false;
    }
    std::vector<char> labelled(std::size_t(stack->size()), 0);
    for (int f = 0; f < stack->size(); ++f) {
        auto const* frame = bytes(*stack->get(f));
        labelled[std::size_t(f)] = frame && qualifyingPixels(*frame, false) > 0;
    }
    std::vector<Gap> gaps = gapsBetween(labelled);
    logGaps(0, gaps);
    Frames frames(*stack);
    if (!fillStack(frames, std::move(gaps), task)) return false;
    task.setCurrentStep(95);
    m_output = std::move(stack);
    return true;
}

bool LabelMapInterpolationAlgorithm::computeVolume(Progress::Task& task) {
    auto const* volume = dynamic_cast<TypedImage<unsigned char> const*>(m_labelMap->mem());
    if (!volume) {
        for (int axis = 0; axis < 3; ++axis)
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Could not extract slices from volume along axe " + std::to_string(axis));
        KALVENOR_LOG(Log::Error, kCategory, "No sets of slices could be generated from the input");
        return false;
    }
    Eigen::Matrix4d const volumeMatrix = m_labelMap->get()->matrix();
    std::array<std::vector<char>, 3> const labelled = labelledSlices(*volume);
    task.setCurrentStep(10);
    // The result is the largest label over the three axes' filled stacks. Filling only ever raises
    // pixels, so an axis without gaps gives back the input, which every other axis's stack holds
    // already: only the axes with gaps are filled, the first one in place in the result.
    std::unique_ptr<MemImage> result;
    for (int axis = 0; axis < 3; ++axis) {
        task.setCurrentStep(int(double(axis) * 85.0 / 3.0) + 10);
        if (task.wasCanceled()) return false;
        if (volume->dimensions()[axis] < 2) {
            KALVENOR_LOG(Log::Warning, kCategory, "Invalid slices");
            return false;
        }
        std::vector<Gap> gaps = gapsBetween(labelled[std::size_t(axis)]);
        logGaps(axis, gaps);
        if (gaps.empty()) continue;
        std::unique_ptr<MemImage> stack = volume->clone();
        Frames frames(*stack, axis, volumeMatrix);
        if (!fillStack(frames, std::move(gaps), task)) return false;
        if (!result) {
            result = std::move(stack);
            continue;
        }
        auto* target = static_cast<unsigned char*>(result->data());
        auto const* source = static_cast<unsigned char const*>(stack->data());
        std::size_t const n = std::size_t(result->elementCount());
        for (std::size_t p = 0; p < n; ++p) target[p] = std::max(target[p], source[p]);
    }
    if (!result) result = volume->clone();
    task.setCurrentStep(95);
    auto frame = std::make_shared<SharedImage>(std::move(result));
    frame->setMatrix(m_labelMap->matrix());
    m_output = std::make_unique<SharedImageSet>();
    m_output->add(std::move(frame));
    m_output->setModality(Data::LABEL);
    return true;
}

struct LabelMapInterpolationAlgorithm::TreeState {
    Progress::Task const& task;
    std::atomic<bool> stopped{false};
    /// What a gap's filling threw (memory running out, a toolkit's failure): it stops the others,
    /// and leaves the region with them.
    Threading::RegionFailure failure;
};

bool LabelMapInterpolationAlgorithm::fillStack(Frames& frames, std::vector<Gap> gaps,
                                               Progress::Task const& task) {
    // The debug log lists the gaps round by round.
    if (Log::isAccepted(Log::Debug, kCategory)) return fillInRounds(frames, std::move(gaps), task);
    // A gap reads its two end frames and writes only frames strictly between them, and its sub-gaps
    // lie inside it: each gap of the list with everything that follows from it touches frames that
    // no other one writes, and within it each step follows the one it depends on. The result is the
    // one of the rounds, without waiting at the end of every round for the slowest gap.
    TreeState state{task, {}, {}};
#pragma omp parallel num_threads(Threading::ParallelTeam::size(frames.pixels()))
#pragma omp single
    for (std::size_t i = 0; i < gaps.size(); ++i) {
        Gap const gap = gaps[i];
#pragma omp task firstprivate(gap) shared(frames, state)
        fillTree(frames, gap, state);
    }
    state.failure.rethrow();
    return !state.stopped.load();
}

void LabelMapInterpolationAlgorithm::fillTree(Frames& frames, Gap gap, TreeState& state) {
    if (state.stopped.load()) return;
    if (state.task.wasCanceled()) {
        state.stopped.store(true);
        return;
    }
    std::vector<Gap> subGaps;
    state.failure.run([&] {
        if (!fillGap(frames, gap, subGaps)) state.stopped.store(true);
    });
    if (state.failure.failed()) state.stopped.store(true);
    if (state.stopped.load()) return;
    for (std::size_t i = 0; i < subGaps.size(); ++i) {
        Gap const subGap = subGaps[i];
#pragma omp task firstprivate(subGap) shared(frames, state)
        fillTree(frames, subGap, state);
    }
}

bool LabelMapInterpolationAlgorithm::fillInRounds(Frames& frames, std::vector<Gap> gaps,
                                                  Progress::Task const& task) {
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
        Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(Threading::ParallelTeam::size(frames.pixels()))
        for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(worklist.size()); ++i) {
            if (!filled.load()) continue;
            failure.run([&] {
                if (!fillGap(frames, worklist[std::size_t(i)], subGaps[std::size_t(i)])) filled.store(false);
            });
        }
        failure.rethrow();
        if (!filled.load()) return false;
        std::vector<Gap> next;
        for (std::vector<Gap> const& gapsOfGap : subGaps)
            next.insert(next.end(), gapsOfGap.begin(), gapsOfGap.end());
        worklist = std::move(next);
    }
    return true;
}

bool LabelMapInterpolationAlgorithm::fillGap(Frames& frames, Gap gap, std::vector<Gap>& next) {
    auto const [a, b] = gap;
    std::shared_ptr<SharedImage> const frameA = frames.get(a);
    std::shared_ptr<SharedImage> const frameB = frames.get(b);
    std::array<bool, 256> const inFirst = labelsIn(*bytes(*frameA));
    std::array<bool, 256> const inSecond = labelsIn(*bytes(*frameB));
    int const count = std::min(b - a - 1, numInterpolationsPerStep.value());
    std::vector<Gap> subGaps;
    bool anyCommon = false;
    for (int label = 1; label < 256; ++label) {
        if (!inFirst[std::size_t(label)] || !inSecond[std::size_t(label)]) continue;
        anyCommon = true;
        KALVENOR_LOG(Log::Debug, kCategory, "Interpolating label " + std::to_string(label));
        auto const value = static_cast<unsigned char>(label);
        std::unique_ptr<SharedImageSet> first = binaryOf(*frameA, value);
        std::unique_ptr<SharedImageSet> second = binaryOf(*frameB, value);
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

        for (auto const& [index, shape] : placed)
            if (index > a && index < b) frames.raise(index, *bytes(*shape), value);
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
