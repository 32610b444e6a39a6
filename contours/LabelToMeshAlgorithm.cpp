#include "contours/LabelToMeshAlgorithm.h"

#include <omp.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>
#include <set>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/Mask.h"
#include "host/imageproc/Filters.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/MarchingCubes.h"
#include "host/imageproc/ReplaceValuesAlgorithm.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelToMeshAlgorithm";

/// Whether channel 0 holds a non-zero value (NaN included) within `depth` voxels of one of the six
/// faces of the volume (on a face for depth 0): where a box filter of radius `depth` carries the
/// object onto the border.
template <typename T>
bool touchesBorder(TypedImage<T> const& image, int depth) {
    Eigen::Vector3i const size = image.dimensions();
    std::size_t const channels = std::size_t(image.channels());
    T const* values = image.pointer();
    auto nearFace = [depth](int i, int n) { return i <= depth || i >= n - 1 - depth; };
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y) {
            T const* row = values + (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) *
                                        std::size_t(size.x()) * channels;
            auto nonZero = [&](int x) { return !(row[std::size_t(x) * channels] == T(0)); };
            if (nearFace(z, size.z()) || nearFace(y, size.y())) {
                for (int x = 0; x < size.x(); ++x)
                    if (nonZero(x)) return true;
                continue;
            }
            // Between the slabs of the y and z faces only the ends of the row count.
            for (int x = 0; x < size.x() && x <= depth; ++x)
                if (nonZero(x)) return true;
            for (int x = std::max(0, size.x() - 1 - depth); x < size.x(); ++x)
                if (nonZero(x)) return true;
        }
    return false;
}

/// Sets the outer voxel layer of `padded`, the padding the smoothing read as 0, back to 0: the
/// smoothed object then never reaches the border, and its surface closes there. `first` places
/// `padded` as the block of the padded volume of size `size` that starts at that voxel; only the
/// block's voxels on that volume's outer layer are set.
void clearPadding(TypedImage<float>& padded, Eigen::Vector3i const& first, Eigen::Vector3i const& size) {
    Eigen::Vector3i const block = padded.dimensions();
    float* values = padded.pointer();
    std::size_t const channels = std::size_t(padded.channels());
    std::size_t index = 0;
    for (int z = 0; z < block.z(); ++z)
        for (int y = 0; y < block.y(); ++y)
            for (int x = 0; x < block.x(); ++x, ++index) {
                Eigen::Vector3i const voxel = first + Eigen::Vector3i(x, y, z);
                if ((voxel.array() > 0).all() && (voxel.array() < size.array() - 1).all()) continue;
                for (std::size_t c = 0; c < channels; ++c) values[index * channels + c] = 0.0f;
            }
}

/// A copy of `frame` holding 1 exactly where it holds `label`, 0 elsewhere; null on failure.
std::shared_ptr<TypedImage<unsigned char> const> binaryCopy(TypedImage<unsigned char> const& frame,
                                                            int label) {
    std::shared_ptr<TypedImage<unsigned char>> clone = frame.cloneTyped();
    SharedImageSet working(std::static_pointer_cast<Image>(clone));
    std::vector<unsigned short> from, to;
    for (int value = 1; value < 256; ++value) {
        from.push_back(static_cast<unsigned short>(value));
        to.push_back(value == label ? 1 : 0);
    }
    ReplaceValuesAlgorithm replace(&working, nullptr);
    replace.setReplaceValues(from, to);
    replace.setForceCPU(true);
    replace.compute();
    if (replace.status() != 0 || working.mem(0) != clone.get()) return nullptr;
    return clone;
}

/// The boxes of the label values in channel 0 of a label map, first[v] to last[v]; last[v].x() < 0 for
/// a value that is absent. One pass over the voxels, split by slices over the threads.
struct LabelBoxes {
    std::array<Eigen::Vector3i, 256> first;
    std::array<Eigen::Vector3i, 256> last;

    explicit LabelBoxes(TypedImage<unsigned char> const& labels) {
        Eigen::Vector3i const size = labels.dimensions();
        first.fill(size);
        last.fill(Eigen::Vector3i::Constant(-1));
        std::size_t const channels = std::size_t(labels.channels());
        unsigned char const* values = labels.pointer();
        int const team = Threading::ParallelTeam::size(size.cast<std::int64_t>().prod());
#pragma omp parallel num_threads(team)
        {
            std::array<Eigen::Vector3i, 256> ownFirst, ownLast;
            ownFirst.fill(size);
            ownLast.fill(Eigen::Vector3i::Constant(-1));
#pragma omp for schedule(static) nowait
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y) {
                    unsigned char const* row =
                        values + (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) *
                                     std::size_t(size.x()) * channels;
                    // A box grows only at the first and the last voxel of each run of one value.
                    int x = 0;
                    while (x < size.x()) {
                        unsigned char const value = row[std::size_t(x) * channels];
                        int end = x + 1;
                        while (end < size.x() && row[std::size_t(end) * channels] == value) ++end;
                        ownFirst[value] = ownFirst[value].cwiseMin(Eigen::Vector3i(x, y, z));
                        ownLast[value] = ownLast[value].cwiseMax(Eigen::Vector3i(end - 1, y, z));
                        x = end;
                    }
                }
#pragma omp critical(KalvenorLabelBoxes)
            for (std::size_t v = 0; v < 256; ++v) {
                first[v] = first[v].cwiseMin(ownFirst[v]);
                last[v] = last[v].cwiseMax(ownLast[v]);
            }
        }
    }
};

/// Bytes of a mesh beside its vertices and triangles (the object, its name, the blocks' list).
constexpr std::uint64_t kMeshObjectBytes = 4 * 1024;
/// Bytes of a run beside its meshes and volumes (label boxes, lists, settings).
constexpr std::uint64_t kRunBytes = 64 * 1024;
/// Bytes of a finished mesh a vertex (position and normal, and two triangles).
constexpr std::uint64_t kMeshBytesPerVertex = 2 * sizeof(Eigen::Vector3d) + 2 * sizeof(Eigen::Vector3i);

/// The vertices of a surface, and those of them on edges along x (its crossings along the rows).
struct Crossings {
    std::int64_t all = 0;
    std::int64_t alongRows = 0;
};

/// What making a surface of `crossings` in a box of `slices` voxel slices takes at most at once
/// beside the volume: the blocks' room (four vertices and eight triangles for every crossing along a
/// row of the block's slices and of the next one, which the next block counts again: four blocks for
/// each of `threads`, the most threads a region may have, however many run them, and at least a
/// slice each) and row summaries with the joined mesh beside them; then the mesh with a copy of its
/// vertices and their normals.
MemoryBudget::Need makingNeed(Crossings const& crossings, int slices, int threads) {
    std::int64_t const cellSlices = std::max(slices - 1, 1);
    std::int64_t const blocks = std::min<std::int64_t>(cellSlices, 4 * std::max(threads, 1));
    std::int64_t const counted = crossings.alongRows + crossings.alongRows * blocks / cellSlices;
    MemoryBudget::Need room, placing;
    room.add({counted}, 4 * sizeof(Eigen::Vector3d) + 8 * sizeof(Eigen::Vector3i))
        .add({crossings.alongRows}, sizeof(int))
        .add({crossings.all}, sizeof(Eigen::Vector3d) + 2 * sizeof(Eigen::Vector3i));
    placing.add({crossings.all}, 3 * sizeof(Eigen::Vector3d) + 2 * sizeof(Eigen::Vector3i));
    return MemoryBudget::Need::larger(room, placing);
}

/// Calls `visit(i, j, alongRow)` for the voxel index pairs of every edge between face neighbours of a
/// volume of `size`, and `border(i, faces, rowEnds)` for each voxel on the volume's faces with the
/// number of faces it lies on and how many of them end its row (the edges to the padding beyond
/// them). One pass, in memory order.
template <typename Visit, typename Border>
void forEachEdge(Eigen::Vector3i const& size, Visit&& visit, Border&& border) {
    std::size_t const w = std::size_t(size.x()), slice = w * std::size_t(size.y());
    std::size_t i = 0;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x, ++i) {
                if (x + 1 < size.x()) visit(i, i + 1, true);
                if (y + 1 < size.y()) visit(i, i + w, false);
                if (z + 1 < size.z()) visit(i, i + slice, false);
                int const rowEnds = (x == 0) + (x == size.x() - 1);
                int const faces = rowEnds + (y == 0) + (y == size.y() - 1) + (z == 0) + (z == size.z() - 1);
                if (faces > 0) border(i, faces, rowEnds);
            }
}

/// What making the surface of a box of `box` voxels takes beside its vertices: the summary of each
/// row and three slices of edge numbers for each of `team` blocks made at once.
MemoryBudget::Need surfaceNeed(Eigen::Vector3i const& box, int team) {
    MemoryBudget::Need need;
    need.add({box.y(), box.z()}, 2 * sizeof(int) + 1).add({team, box.x(), box.y()}, 5 * sizeof(int));
    return need;
}

}  // namespace

LabelToMeshAlgorithm::LabelToMeshAlgorithm(SharedImageSet const* image, SharedImageSet const* mask)
    : m_image(image), m_mask(mask) {
    closeHolesAtImageBoundaries.setLabel("Close Mesh Holes at Image Boundaries");
    labelMapMode.setValue(inputIsLabelMap());
    if (Image const* frame = m_image ? m_image->img(-1) : nullptr)
        smoothing.setAttribute("max", std::to_string(largestSmoothing(frame->dimensions())));
}

int LabelToMeshAlgorithm::largestSmoothing(Eigen::Vector3i const& dimensions) {
    return dimensions.maxCoeff();
}

LabelToMeshAlgorithm::~LabelToMeshAlgorithm() = default;

bool LabelToMeshAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* image = data.getImage(Data::Volume, 0);
    if (!image) return false;
    if (algorithm) *algorithm = new LabelToMeshAlgorithm(image, nullptr);
    return true;
}

bool LabelToMeshAlgorithm::inputIsLabelMap() const {
    Image const* frame = m_image ? m_image->img(-1) : nullptr;
    return frame && m_image->modality() == Data::LABEL && frame->descriptor().pixelType == UnsignedByte;
}

void LabelToMeshAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    Algorithm::configuration(properties);
    if (!inputIsLabelMap()) properties->removeParam("Label Map Mode");
    if (labelMapMode) {
        properties->removeParam("Iso-Value");
        properties->removeParam("Threshold Above Iso-Value");
    } else {
        properties->removeParam("Target Labels");
    }
}

void LabelToMeshAlgorithm::compute() {
    AlgorithmRunRecorder::report("LabelToMeshAlgorithm", *this);
    setStatus(3);
    SharedImage const* frame = m_image ? m_image->get(-1) : nullptr;
    if (!frame || (m_mask && !m_mask->get(-1))) return;
    setStatus(1);
    m_meshes.clear();

    MemImage const* memory = frame->mem();
    if (!memory) {
        KALVENOR_LOG(Log::Error, kCategory, "The focused frame has no image in memory");
        return;
    }
    TypedImage<unsigned char> const* mask = nullptr;
    std::unique_ptr<TypedImage<unsigned char>> ownedMask;
    if (m_mask) {
        mask = dynamic_cast<TypedImage<unsigned char> const*>(m_mask->mem(-1));
        if (!mask || mask->dimensions() != memory->dimensions()) {
            KALVENOR_LOG(
                Log::Error, kCategory,
                "Mask supplied is not unsigned char or its dimensions are different from the label map.");
            setStatus(2);
            return;
        }
    } else if (std::shared_ptr<Mask> const frameMask = frame->mask()) {
        ownedMask = frameMask->createExplicitMask(*frame, Mask::MarkInside);
        mask = ownedMask.get();
    }

    if (int const largest = largestSmoothing(memory->dimensions()); smoothing > largest) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "\"Smoothing\" is " + std::to_string(smoothing.value()) + " voxels; at most " +
                         std::to_string(largest) + " (the longest side of the volume) is accepted");
        setStatus(2);
        return;
    }

    if (!MemoryBudget::fits(memoryNeed(*memory, mask), kCategory, "The meshing",
                            "mesh fewer labels, smooth less or choose a smaller image")) {
        setStatus(2);
        return;
    }
    if (labelMapMode)
        computeLabelMeshes(*memory, mask);
    else
        computeIsoSurface(*memory, mask);
}

MemoryBudget::Need LabelToMeshAlgorithm::memoryNeed(MemImage const& frame,
                                                    TypedImage<unsigned char> const* mask) const {
    Eigen::Vector3i const size = frame.dimensions();
    std::int64_t const voxels = std::int64_t(size.cast<std::int64_t>().prod());
    int const radius = std::clamp(smoothing.value(), 0, largestSmoothing(size));
    int const maxThreads = std::max(omp_get_max_threads(), 1);
    bool const closed = closeHolesAtImageBoundaries.value();
    unsigned char const* maskValues = mask ? mask->pointer() : nullptr;
    // Marching cubes over a box of `box` voxels of which `held` bytes are held meanwhile, on
    // `threads` threads, after a preparation that held `preparing` at most. The surface is made in
    // blocks for the most threads a region may have, whatever the team.
    auto marching = [maxThreads](MemoryBudget::Need const& preparing, MemoryBudget::Need held,
                                 Eigen::Vector3i const& box, Crossings const& count, int threads) {
        held.add(surfaceNeed(box, threads)).add(makingNeed(count, box.z(), maxThreads));
        return MemoryBudget::Need::larger(preparing, held);
    };
    // The whole volume as marching cubes reads it: a copy padded by a voxel where the surface would
    // reach the border (`touches`); when smoothed, in float precision: the padded copy, the float
    // copy and the smoothed one, then the two float volumes with the box filter's values in double
    // precision, then the smoothed one alone.
    auto wholeVolume = [&](MemoryBudget::Need const& before, bool touches, Crossings const& count,
                           int threads) {
        Eigen::Vector3i const working = size + Eigen::Vector3i::Constant(touches ? 2 : 0);
        std::int64_t const workingVoxels = std::int64_t(working.cast<std::int64_t>().prod());
        MemoryBudget::Need copy = before;
        if (touches)
            copy.add({workingVoxels},
                     std::uint64_t(frame.descriptor().typeSize()) * std::uint64_t(frame.channels()));
        if (radius == 0) return marching(copy, copy, working, count, threads);
        MemoryBudget::Need smoothed = before, filtering = before;
        smoothed.add({workingVoxels}, sizeof(float));
        filtering.add({2, workingVoxels}, sizeof(float)).add({workingVoxels}, sizeof(double));
        MemoryBudget::Need const preparing =
            MemoryBudget::Need::larger(copy.add({2, workingVoxels}, sizeof(float)), filtering);
        return marching(preparing, smoothed, working, count, threads);
    };
    auto nearBorder = [&](Eigen::Vector3i const& first, Eigen::Vector3i const& last) {
        return closed &&
               ((first.array() <= radius).any() || (last.array() >= size.array() - 1 - radius).any());
    };

    // The meshes' objects and names, and the run's own lists.
    MemoryBudget::Need meshes(kRunBytes), making;
    auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(&frame);
    if (labelMapMode.value() && labels) {
        std::size_t const channels = std::size_t(labels->channels());
        unsigned char const* values = labels->pointer();
        auto valueAt = [&](std::size_t i) -> unsigned char {
            return maskValues && maskValues[i] == 0 ? 0 : values[i * channels];
        };
        std::array<Crossings, 256> vertices{};
        forEachEdge(
            size,
            [&](std::size_t i, std::size_t j, bool alongRow) {
                unsigned char const a = valueAt(i), b = valueAt(j);
                if (a == b) return;
                for (unsigned char value : {a, b}) {
                    ++vertices[value].all;
                    vertices[value].alongRows += alongRow;
                }
            },
            [&](std::size_t i, int faces, int rowEnds) {
                if (!closed) return;
                vertices[valueAt(i)].all += faces;
                vertices[valueAt(i)].alongRows += rowEnds;
            });
        std::set<int> const targets(targetLabels.value().begin(), targetLabels.value().end());
        bool const fromBoxes = thresholdAboveIsoValue.value() && (radius == 0 || (!mask && channels == 1));
        std::optional<LabelBoxes> boxes;
        if (fromBoxes) boxes.emplace(*labels);
        auto meshed = [&](int label) {
            return vertices[std::size_t(label)].all > 0 && (targets.empty() || targets.count(label));
        };
        std::int64_t meshCount = 0;
        for (int label = 1; label < 256; ++label) meshCount += meshed(label) ? 1 : 0;
        // Labels go to threads of their own when there are enough of them for the team the run
        // gets, each label's surface then made on its thread alone; otherwise one label at a time on
        // the team. The team is the free processors at the time, at most all of them: the need is
        // the larger of the two ways with every processor free.
        std::int64_t const sideBySide = std::min<std::int64_t>(meshCount, maxThreads);
        MemoryBudget::Need largestAlone, largestOnTeam;
        for (int label = 1; label < 256; ++label) {
            if (!meshed(label)) continue;
            Crossings const& count = vertices[std::size_t(label)];
            MemoryBudget::Need mesh(kMeshObjectBytes);
            mesh.add({count.all}, kMeshBytesPerVertex);
            meshes.add(mesh);
            for (int threads : {1, maxThreads}) {
                MemoryBudget::Need one;
                if (boxes) {
                    // The label's box with a voxel around it; smoothed, grown by the radius too: the
                    // box's values and the smoothed ones with the box filter's values in double
                    // precision, then the smoothed ones alone.
                    Eigen::Vector3i const box =
                        boxes->last[std::size_t(label)] - boxes->first[std::size_t(label)] +
                        Eigen::Vector3i::Constant(3 + (radius > 0 ? 2 * radius + 2 : 0));
                    MemoryBudget::Need preparing, held;
                    if (radius > 0) {
                        preparing.add({2, box.x(), box.y(), box.z()}, sizeof(float))
                            .add({box.x(), box.y(), box.z()}, sizeof(double));
                        held.add({box.x(), box.y(), box.z()}, sizeof(float));
                    }
                    one = marching(preparing, held, box, count, threads);
                } else {
                    // A binary copy of the frame, then the volume as an iso-surface of it.
                    bool const touches = !boxes || nearBorder(boxes->first[std::size_t(label)],
                                                              boxes->last[std::size_t(label)]);
                    MemoryBudget::Need binary;
                    binary.add({voxels}, 1);
                    one = wholeVolume(binary, touches, count, threads);
                }
                // Beyond its own mesh, which the meshes count.
                MemoryBudget::Need& largest = threads == 1 ? largestAlone : largestOnTeam;
                largest = MemoryBudget::Need::larger(
                    largest, MemoryBudget::Need(one.bytes() - std::min(one.bytes(), mesh.bytes())));
            }
        }
        MemoryBudget::Need together;
        for (std::int64_t k = 0; k < sideBySide; ++k) together.add(largestAlone);
        making = MemoryBudget::Need::larger(together, largestOnTeam);
    } else {
        double const iso = (isoValue.value() + frame.shift()) * frame.scale();
        bool const above = thresholdAboveIsoValue.value();
        Crossings count;
        bool touches = false;
        ImageProcessing::withTyped(frame, [&](auto const& typed) {
            touches = closed && touchesBorder(typed, radius);
            auto const* values = typed.pointer();
            std::size_t const channels = std::size_t(typed.channels());
            auto inside = [&](std::size_t i) {
                double const v = double(values[i * channels]);
                return (above ? v > iso : v < iso) && !(maskValues && maskValues[i] == 0);
            };
            forEachEdge(
                size,
                [&](std::size_t i, std::size_t j, bool alongRow) {
                    bool const crosses = inside(i) != inside(j);
                    count.all += crosses;
                    count.alongRows += crosses && alongRow;
                },
                [&](std::size_t i, int faces, int rowEnds) {
                    if (!closed || !inside(i)) return;
                    count.all += faces;
                    count.alongRows += rowEnds;
                });
        });
        meshes.add(MemoryBudget::Need(kMeshObjectBytes));
        making = wholeVolume(MemoryBudget::Need(), touches, count, maxThreads);
    }
    return meshes.add(making);
}

void LabelToMeshAlgorithm::computeIsoSurface(MemImage const& frame, TypedImage<unsigned char> const* mask) {
    Progress::Task task(progress(), 100, "Computing...");
    float const iso = float((isoValue.value() + frame.shift()) * frame.scale());
    std::unique_ptr<Mesh> mesh = extractMesh(&frame, iso, mask);
    if (task.wasCanceled()) {
        KALVENOR_LOG(Log::Warning, kCategory, "Mesh extraction was cancelled.");
        setStatus(kCanceled);
        return;
    }
    if (!mesh) {
        KALVENOR_LOG(Log::Error, kCategory, "Could not extract mesh.");
        return;
    }
    mesh->setName(m_image->name() + " Mesh");
    m_meshes.push_back(std::move(mesh));
    setStatus(0);
}

void LabelToMeshAlgorithm::computeLabelMeshes(MemImage const& frame, TypedImage<unsigned char> const* mask) {
    Progress::Task task(progress(), 100, "Computing...");
    auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(&frame);
    if (!inputIsLabelMap() || !labels) {
        KALVENOR_LOG(Log::Error, kCategory, "Label Map Mode is not available for this input");
        return;
    }
    if (frame.shift() != 0.0 || !(frame.scale() == 1.0))
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Algorithm works in label map mode but input image has non-identity shift/scale which "
                     "will not be considered.");

    // Thresholding above the iso value as the binary copies are meant to be, each label is meshed
    // from its box of the frame: without smoothing always, with smoothing when nothing but channel 0
    // and no mask takes part. Otherwise from a binary copy of the frame.
    bool const smoothed = smoothing.value() > 0;
    bool const fromBoxes =
        thresholdAboveIsoValue.value() && (!smoothed || (!mask && labels->channels() == 1));
    std::optional<LabelBoxes> boxes;
    if (fromBoxes) boxes.emplace(*labels);
    std::array<bool, 256> present{};
    if (boxes && labels->channels() == 1) {
        for (std::size_t v = 0; v < 256; ++v) present[v] = boxes->last[v].x() >= 0;
    } else {
        // Values of every channel count, as they always have.
        unsigned char const* values = labels->pointer();
        std::uint64_t const count = labels->elementCount();
        for (std::uint64_t i = 0; i < count; ++i) present[values[i]] = true;
    }
    std::vector<int> labelList;
    for (int value = 1; value < 256; ++value)
        if (present[std::size_t(value)]) labelList.push_back(value);
    m_meshes.resize(labelList.size());
    std::set<int> const targets(targetLabels.value().begin(), targetLabels.value().end());
    auto const* labelComponent = m_image->components().get<LabelDataComponent>();

    std::atomic<bool> success{true};
    std::atomic<bool> canceled{false};
    int counter = 0;
    int const labelCount = int(labelList.size());
    int meshCount = 0;
    for (int label : labelList) meshCount += targets.empty() || targets.count(label) ? 1 : 0;
    // Marching cubes shares each label's work itself: labels go to threads of their own only when
    // there are enough of them to keep every thread of that team busy.
    int const team = Threading::ParallelTeam::size(labels->dimensions().cast<std::int64_t>().prod());
    Threading::RegionFailure failure;
#pragma omp parallel for num_threads(meshCount >= team ? team : 1)
    for (int i = 0; i < labelCount; ++i) {
        failure.run([&] {
            int const label = labelList[std::size_t(i)];
            if (!targets.empty() && !targets.count(label)) return;
            if (canceled.load() || task.wasCanceled()) {
                canceled.store(true);
                return;
            }
            if (omp_get_thread_num() == 0) {
                ++counter;
                task.setNumSteps(labelCount / omp_get_num_threads() + 1);
                task.setCurrentStep(counter);
            }
            std::unique_ptr<Mesh> mesh;
            if (boxes && smoothed) {
                auto const value = (unsigned char)label;
                mesh = smoothedBoxMesh(*labels, boxes->first[std::size_t(label)],
                                       boxes->last[std::size_t(label)], 0.5f,
                                       std::min(smoothing.value(), largestSmoothing(labels->dimensions())),
                                       [value](unsigned char v) { return v == value ? 1.0f : 0.0f; });
            } else if (boxes) {
                mesh = labelMesh(*labels, (unsigned char)label, boxes->first[std::size_t(label)],
                                 boxes->last[std::size_t(label)], mask);
            } else {
                std::shared_ptr<TypedImage<unsigned char> const> const binary = binaryCopy(*labels, label);
                mesh = binary ? extractMesh(binary.get(), 0.5f, mask) : nullptr;
            }
            if (!mesh) {
                KALVENOR_LOG(Log::Error, kCategory,
                             "Could not extract mesh for label " + std::to_string(label) + ".");
                success.store(false);
                return;
            }
            std::optional<LabelDataComponent::LabelConfig> const config =
                labelComponent ? labelComponent->labelConfig(label) : std::nullopt;
            mesh->setName(config ? config->name : "Mesh " + std::to_string(label));
            m_meshes[std::size_t(i)] = std::move(mesh);
        });
    }
    failure.rethrow();
    if (canceled.load() || task.wasCanceled()) {
        KALVENOR_LOG(Log::Warning, kCategory, "Mesh extraction was cancelled.");
        m_meshes.clear();
        setStatus(kCanceled);
        return;
    }
    if (success.load()) setStatus(0);
}

std::unique_ptr<Mesh> LabelToMeshAlgorithm::extractMesh(MemImage const* image, float isoValue,
                                                        TypedImage<unsigned char> const* mask) const {
    if (!image) return nullptr;
    MemImage const* working = image;
    std::unique_ptr<MemImage> owned;

    bool touches = false;
    // Direct callers are held to the bound that `compute` refuses beyond, which also keeps the kernel
    // size an int; a smoothing of 0 or less smooths nothing.
    int const radius = std::clamp(smoothing.value(), 0, largestSmoothing(image->dimensions()));
    if (radius > 0 && !mask) {
        bool done = false;
        std::unique_ptr<Mesh> mesh = smoothedMeshFromBox(*image, isoValue, radius, done);
        if (done) return mesh;
    }
    // With smoothing, the object is padded also when the box filter would carry it onto the border.
    if (closeHolesAtImageBoundaries)
        ImageProcessing::withTyped(*image,
                                   [&](auto const& typed) { touches = touchesBorder(typed, radius); });
    if (touches) {
        KALVENOR_LOG(Log::Debug, kCategory, "Closing holes at image boundaries.");
        owned = ImageProcessing::createPadded(*image, ImageProcessing::PadWithZero, Eigen::Vector3i::Ones(),
                                              Eigen::Vector3i::Ones(), true);
        if (!owned) return nullptr;
        working = owned.get();
    }

    if (radius > 0) {
        std::unique_ptr<TypedImage<float>> source =
            ImageProcessing::createFloat(*working, ImageProcessing::StoredValues);
        std::unique_ptr<TypedImage<float>> smoothed =
            ImageProcessing::createFloat(*working, ImageProcessing::StoredValues);
        owned.reset();
        if (!source || !smoothed) return nullptr;
        int const k = 2 * radius + 1;
        KALVENOR_LOG(Log::Debug, kCategory, "Smoothing with a kernel size of " + std::to_string(k));
        if (!Filters::boxFilter3d(*source, *smoothed, k, k, k)) return nullptr;
        if (touches) clearPadding(*smoothed, Eigen::Vector3i::Zero(), smoothed->dimensions());
        owned = std::move(smoothed);
        working = owned.get();
    }

    std::unique_ptr<Mesh> mesh;
    bool const typed = ImageProcessing::withTyped(*working, [&](auto const& typedImage) {
        mesh = MarchingCubes::computeIsosurface(&typedImage, isoValue, thresholdAboveIsoValue, mask);
    });
    if (!typed) {
        KALVENOR_LOG(Log::Error, kCategory, "Impossible to create mesh from such an image");
        return nullptr;
    }
    if (!mesh) return nullptr;

    return placeInWorld(std::move(mesh), working->dimensions(), working->spacing());
}

std::unique_ptr<Mesh> LabelToMeshAlgorithm::smoothedMeshFromBox(MemImage const& image, float isoValue,
                                                                int radius, bool& done) const {
    done = false;
    auto const* bytes = dynamic_cast<TypedImage<unsigned char> const*>(&image);
    // Running sums leave rounding residues (far below 1e-6 for byte values) on the zeros past an
    // object; an iso value above them keeps those zeros outside, in the box and beyond it alike.
    if (!bytes || bytes->channels() != 1 || !thresholdAboveIsoValue || !(isoValue >= 1e-3f)) return nullptr;
    done = true;
    Eigen::Vector3i const size = bytes->dimensions();
    // The box of the non-zero voxels; without any, nothing lies above the iso value.
    Eigen::Vector3i first = size, last = Eigen::Vector3i::Constant(-1);
    unsigned char const* values = bytes->pointer();
    int const team = Threading::ParallelTeam::size(size.cast<std::int64_t>().prod());
#pragma omp parallel num_threads(team)
    {
        Eigen::Vector3i ownFirst = size, ownLast = Eigen::Vector3i::Constant(-1);
#pragma omp for schedule(static) nowait
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y) {
                unsigned char const* row =
                    values +
                    (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x());
                int x = 0;
                while (x < size.x() && row[x] == 0) ++x;
                if (x == size.x()) continue;
                int end = size.x() - 1;
                while (row[end] == 0) --end;
                ownFirst = ownFirst.cwiseMin(Eigen::Vector3i(x, y, z));
                ownLast = ownLast.cwiseMax(Eigen::Vector3i(end, y, z));
            }
#pragma omp critical(KalvenorSmoothedMeshBox)
        {
            first = first.cwiseMin(ownFirst);
            last = last.cwiseMax(ownLast);
        }
    }
    return smoothedBoxMesh(*bytes, first, last, isoValue, radius,
                           [](unsigned char value) { return float(value); });
}

std::unique_ptr<Mesh> LabelToMeshAlgorithm::smoothedBoxMesh(
    TypedImage<unsigned char> const& bytes, Eigen::Vector3i const& first, Eigen::Vector3i const& last,
    float isoValue, int radius, std::function<float(unsigned char)> const& toValue) const {
    if ((last.array() < first.array()).any()) return nullptr;
    Eigen::Vector3i const size = bytes.dimensions();
    // An object that the smoothing carries onto the border is meshed as if the volume were padded
    // by one empty voxel, which stays empty after the smoothing.
    bool const pad = closeHolesAtImageBoundaries &&
                     ((first.array() <= radius).any() || (last.array() >= size.array() - 1 - radius).any());
    if (pad) KALVENOR_LOG(Log::Debug, kCategory, "Closing holes at image boundaries.");
    int const margin = pad ? 1 : 0;
    Eigen::Vector3i const working = size + Eigen::Vector3i::Constant(2 * margin);
    // In the (padded) volume's indices: the box grown by the radius and one voxel more.
    Eigen::Vector3i const grow = Eigen::Vector3i::Constant(radius + 1);
    Eigen::Vector3i const low =
        (first + Eigen::Vector3i::Constant(margin) - grow).cwiseMax(Eigen::Vector3i::Zero());
    Eigen::Vector3i const high =
        (last + Eigen::Vector3i::Constant(margin) + grow).cwiseMin(working - Eigen::Vector3i::Ones());
    Eigen::Vector3i const blockSize = high - low + Eigen::Vector3i::Ones();
    std::unique_ptr<TypedImage<float>> block, smoothed;
    try {
        ImageDescriptor descriptor(Float, blockSize, 1);
        descriptor.spacing = bytes.spacing();
        descriptor.isMetric = bytes.descriptor().isMetric;
        block = std::make_unique<TypedImage<float>>(descriptor);
        smoothed = std::make_unique<TypedImage<float>>(descriptor);
    } catch (std::bad_alloc const&) {
        KALVENOR_LOG(Log::Error, kCategory, "Not enough memory to smooth the volume");
        return nullptr;
    }
    float* out = block->pointer();
    std::size_t const channels = std::size_t(bytes.channels());
    unsigned char const* values = bytes.pointer();
    for (int z = 0; z < blockSize.z(); ++z)
        for (int y = 0; y < blockSize.y(); ++y)
            for (int x = 0; x < blockSize.x(); ++x) {
                Eigen::Vector3i const source =
                    Eigen::Vector3i(x, y, z) + low - Eigen::Vector3i::Constant(margin);
                if ((source.array() < 0).any() || (source.array() >= size.array()).any()) continue;
                std::size_t const index =
                    (std::size_t(source.z()) * std::size_t(size.y()) + std::size_t(source.y())) *
                        std::size_t(size.x()) +
                    std::size_t(source.x());
                out[(std::size_t(z) * std::size_t(blockSize.y()) + std::size_t(y)) *
                        std::size_t(blockSize.x()) +
                    std::size_t(x)] = toValue(values[index * channels]);
            }
    int const k = 2 * radius + 1;
    KALVENOR_LOG(Log::Debug, kCategory, "Smoothing with a kernel size of " + std::to_string(k));
    if (!Filters::boxFilter3d(*block, *smoothed, k, k, k)) return nullptr;
    if (pad) clearPadding(*smoothed, low, working);
    block.reset();
    std::unique_ptr<Mesh> mesh =
        MarchingCubes::computeIsosurface(smoothed.get(), isoValue, true, nullptr, low);
    if (!mesh) return nullptr;
    return placeInWorld(std::move(mesh), working, bytes.spacing());
}

std::unique_ptr<Mesh> LabelToMeshAlgorithm::labelMesh(TypedImage<unsigned char> const& labels,
                                                      unsigned char label, Eigen::Vector3i const& first,
                                                      Eigen::Vector3i const& last,
                                                      TypedImage<unsigned char> const* mask) const {
    if ((last.array() < first.array()).any()) return nullptr;
    Eigen::Vector3i const size = labels.dimensions();
    // The label on the border: the volume is meshed as if padded by one empty voxel on every side.
    bool const pad = closeHolesAtImageBoundaries &&
                     ((first.array() == 0).any() || (last.array() == size.array() - 1).any());
    int const margin = pad ? 1 : 0;
    Eigen::Vector3i const working = size + Eigen::Vector3i::Constant(2 * margin);
    if ((working.array() < 2).any()) return nullptr;
    if (pad) KALVENOR_LOG(Log::Debug, kCategory, "Closing holes at image boundaries.");
    // One voxel around the label's voxels, within the (padded) volume, holds all its cells.
    Eigen::Vector3i const low =
        (first - Eigen::Vector3i::Ones()).cwiseMax(Eigen::Vector3i::Constant(-margin));
    Eigen::Vector3i const high =
        (last + Eigen::Vector3i::Ones()).cwiseMin(size - Eigen::Vector3i::Constant(1 - margin));
    std::unique_ptr<Mesh> mesh = MarchingCubes::computeLabelSurface(
        labels, label, low, high - low + Eigen::Vector3i::Ones(), Eigen::Vector3i::Constant(margin), mask);
    if (!mesh) return nullptr;
    return placeInWorld(std::move(mesh), working, labels.spacing());
}

std::unique_ptr<Mesh> LabelToMeshAlgorithm::placeInWorld(std::unique_ptr<Mesh> mesh,
                                                         Eigen::Vector3i const& size,
                                                         Eigen::Vector3d const& spacing) const {
    // Marching cubes puts the first voxel's centre at the origin; the centred image frame puts the
    // volume's centre there (the same point for a padded volume), and the input's pose takes it
    // into the world.
    Eigen::Vector3d const centre =
        (0.5 * size.cast<double>() - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    Eigen::Matrix4d const toWorld = m_image ? m_image->matrixToWorld() : Eigen::Matrix4d::Identity();
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    for (Eigen::Vector3d& v : vertices) v = (toWorld * (v - centre).homogeneous()).hnormalized();
    mesh->setVertices(std::move(vertices));
    double const determinant = toWorld.topLeftCorner<3, 3>().determinant();
    // A mirroring pose would turn the faces inwards: keep them counter-clockwise seen from outside.
    if (determinant < 0.0) {
        std::vector<Eigen::Vector3i> faces = mesh->faces();
        for (Eigen::Vector3i& face : faces) std::swap(face[1], face[2]);
        mesh->setFaces(std::move(faces));
    }
    // Marching cubes never puts two vertices at one point; only a singular pose (or one with
    // non-finite entries) could merge some.
    if (!(std::abs(determinant) > 0.0) || !toWorld.allFinite())
        MeshProcessing::Cleaning::mergeCloseVertices(mesh.get(), 0.0, false);
    mesh->computeVertexNormals(Mesh::SphereWeighted);
    return mesh;
}

OwningDataList LabelToMeshAlgorithm::takeOutput() {
    OwningDataList list;
    for (auto& mesh : m_meshes)
        if (mesh) list.add(std::move(mesh));
    m_meshes.clear();
    return list;
}

}  // namespace Kalvenor
