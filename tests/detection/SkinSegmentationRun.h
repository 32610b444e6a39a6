/*
 * Runs the algorithm on one image, sorts what it hands out into a label set and a point cloud, and
 * compares a label map with a predicate voxel by voxel. Ownership moves from the output list into
 * the returned run, so the results outlive the algorithm.
 */
#pragma once

// Running the skin segmentation in tests and reading its label map.
#include <Eigen/Core>
#include <functional>
#include <memory>

#include "detection/SkinSegmentationAlgorithm.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor::SkinTesting {

/// What a run handed out.
struct SkinRun {
    int status = -1;
    std::unique_ptr<SharedImageSet> labels;
    std::unique_ptr<PointCloud> points;
    int outputs = 0;
};

/// Runs the skin segmentation on `image` after `configure` and takes its outputs.
inline SkinRun segment(SharedImageSet const& image,
                       std::function<void(SkinSegmentationAlgorithm&)> const& configure = {}) {
    SkinSegmentationAlgorithm algorithm(image);
    if (configure) configure(algorithm);
    algorithm.compute();
    SkinRun run;
    run.status = algorithm.status();
    OwningDataList output = algorithm.takeOutput();
    // Counted before the list is emptied, so an output of neither type still shows up in the
    // number.
    run.outputs = output.size();
    for (auto& item : output.extractAll()) {
        if (auto* set = dynamic_cast<SharedImageSet*>(item.get())) {
            // The item must let go before the run takes the same object, or both would delete it.
            // A second set would replace the first.
            item.release();
            run.labels.reset(set);
        } else if (auto* cloud = dynamic_cast<PointCloud*>(item.get())) {
            item.release();
            run.points.reset(cloud);
        }
    }
    return run;
}

inline int labelAt(SharedImageSet const& labels, Eigen::Vector3i const& voxel) {
    auto const* frame = dynamic_cast<TypedImage<unsigned char> const*>(labels.mem(-1));
    // The -1 for another pixel type equals neither 0 nor 1, so `mismatches` then counts each
    // voxel.
    return frame ? frame->pointer()[frame->index(voxel.x(), voxel.y(), voxel.z())] : -1;
}

/// Voxels whose label differs from `expected(voxel)`.
template <typename Expected>
int mismatches(SharedImageSet const& labels, Expected&& expected) {
    Eigen::Vector3i const dims = labels.img(-1)->descriptor().dimensions();
    int count = 0;
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                count += labelAt(labels, {x, y, z}) != (expected(Eigen::Vector3d(x, y, z)) ? 1 : 0);
    return count;
}

}  // namespace Kalvenor::SkinTesting
