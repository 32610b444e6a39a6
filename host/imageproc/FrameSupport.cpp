/*
 * Common steps for algorithms that work frame by frame: check the input list, compute one result
 * per frame, then commit the results. processFrames collects the results without storing them in
 * the set, and commitResults afterwards puts them into a new set or back into the input's frames.
 * A failure reported by an operation therefore comes before any commit.
 */
#include "host/imageproc/FrameSupport.h"

#include <Eigen/Geometry>
#include <new>

#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor::FrameSupport {

DataList listOf(std::initializer_list<SharedImageSet const*> sets) {
    DataList list;
    // Algorithms keep their inputs as non-const data items; they never write a reference set.
    for (SharedImageSet const* set : sets) list.add(const_cast<SharedImageSet*>(set));
    return list;
}

SharedImageSet* singleImageSet(DataList const& data) {
    if (data.size() != 1) return nullptr;
    auto* set = dynamic_cast<SharedImageSet*>(data[0]);
    // The cast gives null for an item of another type, so that case and a set without frames share
    // one answer.
    return set && !set->empty() ? set : nullptr;
}

// Only records the failure; the caller still has to return by itself.
void fail(Algorithm& algorithm, int status, char const* category, std::string const& text) {
    algorithm.setStatus(status);
    KALVENOR_LOG(Log::Error, category, text);
}

std::vector<std::unique_ptr<MemImage>> processFrames(Algorithm& algorithm, SharedImageSet& set,
                                                     char const* category, FrameOperation const& operation) {
    std::vector<std::unique_ptr<MemImage>> results;
    try {
        for (int i = 0; i < set.size(); ++i) {
            results.push_back(operation(*set.get(i), i));
            if (!results.back()) {
                fail(algorithm, 1, category, "The operation failed on frame " + std::to_string(i));
                // Results of earlier frames are discarded too. A set without frames also yields an
                // empty list, but leaves the status alone.
                return {};
            }
        }
    } catch (std::bad_alloc const&) {
        fail(algorithm, 1, category, "Not enough memory");
        return {};
    }
    return results;
}

namespace {

/// Gives `frame` the pixels of `result`: the frame keeps its memory image object when the memory
/// types agree (so pointers to it see the result), otherwise the memory image is replaced.
void replaceFramePixels(SharedImage& frame, std::unique_ptr<MemImage> result) {
    MemImage* current = frame.mem();
    if (current && current->swapContent(*result))
        frame.setDirtyMem();
    else
        frame.update(*result);
}

}  // namespace

std::unique_ptr<SharedImageSet> commitResults(SharedImageSet& input,
                                              std::vector<std::unique_ptr<MemImage>> results,
                                              std::vector<Eigen::Matrix4d> const& matrices, bool createNew) {
    // A null output marks the in-place mode in the loop. Both modes need one matrix per result,
    // and the in-place mode also a frame for each result.
    std::unique_ptr<SharedImageSet> output = createNew ? input.clone(SharedImageSet::EmptyCopy) : nullptr;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (output) {
            auto frame = std::make_shared<SharedImage>(std::move(results[i]));
            frame->setMatrix(matrices[i]);
            output->add(std::move(frame));
        } else {
            SharedImage& frame = *input.get(int(i));
            replaceFramePixels(frame, std::move(results[i]));
            frame.setMatrix(matrices[i]);
        }
    }
    return output;
}

Eigen::Matrix4d croppedMatrix(Eigen::Matrix4d const& matrixFromWorld, Eigen::Vector3i const& lower,
                              Eigen::Vector3i const& upper, Eigen::Vector3d const& spacing) {
    // Removing 10 pixels below and 4 above at spacing 0.5 moves the centre by (10 - 4) * 0.5 / 2 =
    // 1.5. The translation of -1.5 stands on the left because it acts in frame coordinates, after
    // the mapping from world. Equal margins give no shift.
    Eigen::Vector3d const shift = (lower - upper).cast<double>().cwiseProduct(spacing) / 2;
    return Eigen::Affine3d(Eigen::Translation3d(-shift)).matrix() * matrixFromWorld;
}

std::vector<Eigen::Matrix4d> frameMatrices(SharedImageSet const& set) {
    // These are copies, so they keep the old poses even if the frames are changed later.
    std::vector<Eigen::Matrix4d> matrices;
    for (int i = 0; i < set.size(); ++i) matrices.push_back(set.matrix(i));
    return matrices;
}

OwningDataList handOver(std::unique_ptr<SharedImageSet>& output) {
    OwningDataList list;
    // Moving passes ownership to the list, so a second call without a new run finds nothing to
    // hand over.
    list.add(std::move(output));
    return list;
}

}  // namespace Kalvenor::FrameSupport
