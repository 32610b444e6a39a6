#pragma once

#include <Eigen/Core>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/data/model/DataList.h"
#include "host/data/model/OwningDataList.h"

namespace Kalvenor {

class Algorithm;
class MemImage;
class SharedImage;
class SharedImageSet;

/// Helpers shared by the image algorithms of this folder: every one of them computes one result per
/// frame first and only then hands the results out or writes them into the frames, so that a failing
/// frame leaves everything as it was.
namespace FrameSupport {

/// The input list of an algorithm: the given sets that are not null, in order.
DataList listOf(std::initializer_list<SharedImageSet const*> sets);

/// The list's only item when it is an image set with at least one frame, else null.
SharedImageSet* singleImageSet(DataList const& data);

/// `createCompatible` of an algorithm made on one image set: true for a list holding exactly one
/// image set with frames, creating the algorithm there when `algorithm` is not null.
template <typename T>
bool createOnSingleSet(DataList const& data, Algorithm** algorithm) {
    SharedImageSet* set = singleImageSet(data);
    if (!set) return false;
    if (algorithm) *algorithm = new T(set);
    return true;
}

/// Sets the algorithm's status and logs `text` at level 4 in `category`.
void fail(Algorithm& algorithm, int status, char const* category, std::string const& text);

using FrameOperation = std::function<std::unique_ptr<MemImage>(SharedImage& frame, int index)>;

/// The results of `operation` on every frame of `set`, in frame order. When a result is missing or
/// memory runs out, the algorithm fails with status 1 and the list is empty.
std::vector<std::unique_ptr<MemImage>> processFrames(Algorithm& algorithm, SharedImageSet& set,
                                                     char const* category, FrameOperation const& operation);

/// Hands the results out: with `createNew` as a new set with the settings, modality and components of
/// `input`, frame i posed by `matrices[i]`; otherwise frame i of `input` takes result i in place (the
/// frame keeps its memory image object where the pixel type stays) and the pose `matrices[i]`, and
/// the result is null.
std::unique_ptr<SharedImageSet> commitResults(SharedImageSet& input,
                                              std::vector<std::unique_ptr<MemImage>> results,
                                              std::vector<Eigen::Matrix4d> const& matrices, bool createNew);

/// The pose after removing `lower` and `upper` pixels from a frame of this spacing: the centred
/// frame's origin moves by half the difference of the two margins, so every kept pixel keeps its
/// place in the world.
Eigen::Matrix4d croppedMatrix(Eigen::Matrix4d const& matrixFromWorld, Eigen::Vector3i const& lower,
                              Eigen::Vector3i const& upper, Eigen::Vector3d const& spacing);

/// The poses of the frames of `set`, in frame order.
std::vector<Eigen::Matrix4d> frameMatrices(SharedImageSet const& set);

/// A list holding `output` (none when it is null); `output` is empty afterwards.
OwningDataList handOver(std::unique_ptr<SharedImageSet>& output);

}  // namespace FrameSupport
}  // namespace Kalvenor
