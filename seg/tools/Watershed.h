#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/core/util/MemoryBudget.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {
class MemImage;
class Progress;
}  // namespace Kalvenor

/// The seeded watershed: floods seed labels over an 8-bit image in order of increasing intensity
/// difference, inside a box. Free functions without state between calls; every call may run on any
/// thread, and independent calls on different images may run at the same time.
///
/// Label values while `run` works (inside the box only):
///   0         unlabelled, not yet queued
///   1..253    seed labels (regions); only these count as labels
///   254       queued in the flooding queue
///   255       barrier: the box border, or a watershed line where two labels meet
/// When `run` completes, the box holds only 0..253; voxels outside it are never read or written.
///
/// Images: the source has W x H x D voxels and C interleaved channels (channel c of voxel p is element
/// p * C + c); the label image has the same W, H, D and one channel. Voxel (x, y, z) has the linear
/// index p = (z * H + y) * W + x; voxel indices are 32-bit, so images hold at most 2^31 - 1 voxels.
namespace Kalvenor::Watershed {

/// One entry of the flooding queue. Index 0 is the null index, so node 0 is never handed out.
struct WSNode {
    std::int32_t next;    ///< next node of the same bucket, or of the free list; 0 for none
    std::int32_t offset;  ///< linear index of the queued voxel
};

/// A new 8-bit image of the same size, channels and spacing: the value x = stored / scale - shift
/// (intensity units) becomes t = (x - (level - window / 2)) / window, written as 255 for t >= 1 or
/// NaN, floor(255 t) for 0 < t < 1, else 0. A window of 0 gives 255 at and above the level and 0
/// below. Null for a pixel type outside the eight memory types (half float included).
std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevel(MemImage const& image, double window,
                                                                      double level);

/// The per-type worker of `quantizeAndBakeWindowLevel`.
template <typename T>
std::unique_ptr<TypedImage<unsigned char>> quantizeAndBakeWindowLevelTyped(TypedImage<T> const& image,
                                                                           double window, double level);

/// Whether the image holds at least two different seed labels (1..253) over all its bytes.
bool seedsValid(TypedImage<unsigned char> const& seeds);

/// Grows the node pool, linking the new nodes into a free list; returns the first new free index.
/// The first call gives 128 nodes (1..127 free), later calls grow the pool by half. Called only when
/// the free list is empty. Throws `std::length_error` when 32-bit indices cannot address more nodes
/// (and the allocator's exception when memory runs out).
int allocWSNodes(std::vector<WSNode>& nodes);

/// Floods `labels` in place from its seed labels over `source`, inside the inclusive box
/// [roiMin, roiMax] (pixels; corners in any order, clamped to the image). Equal corners mean the whole
/// image. A box that lies wholly outside the image is empty: nothing is written.
///
/// Steps: the box border becomes 255; every unlabelled interior voxel next to a seed is queued with the
/// smallest edge weight to a seeded neighbour (the weight of an edge is the largest absolute channel
/// difference); the lowest, oldest entry is labelled from its seeded face neighbours (255 where two
/// labels meet) and queues its unlabelled neighbours; finally every voxel that is not a seed label
/// takes the label of its most similar labelled neighbour in its 3x3x3 block within the box (0 when
/// there is none).
///
/// Progress goes to one task "Computing..." of 105 steps on `progress`, polled for cancellation every
/// 1000 removals. Returns false when the task was cancelled (the labels are then half-flooded and must
/// be discarded) and when the label image does not fit the source (logged, nothing written); true
/// otherwise. `progress` may be null: the flooding then always completes.
bool run(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Progress* progress,
         Eigen::Vector3i roiMin, Eigen::Vector3i roiMax);

/// Which code floods one-channel volumes: `Automatic` takes the vector code when the processor has
/// it, `Portable` always the plain loops. Both give the same labels, lines, progress steps and
/// cancellation point; frames and several channels always take the plain loops.
enum class Kernel { Automatic, Portable };

/// `run` with a choice of code.
bool run(TypedImage<unsigned char> const& source, TypedImage<unsigned char>& labels, Progress* progress,
         Eigen::Vector3i roiMin, Eigen::Vector3i roiMax, Kernel kernel);

/// Whether `Automatic` runs vector code on this processor.
bool vectorKernelAvailable();

/// The most bytes `run` allocates at once for a source of `size` voxels with `channels` channels,
/// flooding the whole image: a one-channel volume is copied into a grid of two bytes a voxel with a
/// flag for every row; the queue holds each voxel at most once (four bytes), in blocks of 2 MiB; a
/// slice or a source of several channels notes its rows and collects the changes of the closing
/// pass, counted as for a quarter of the voxels (the lines between labels).
MemoryBudget::Need memoryNeed(Eigen::Vector3i const& size, int channels);

}  // namespace Kalvenor::Watershed
