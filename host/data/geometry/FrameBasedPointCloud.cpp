/*
 * Places points recorded in image frames into world space and hands the result to the base point
 * cloud. The constructor pairs points with frame indices, stores each sweep's frame count and runs
 * the placement once; later pose changes take effect when updatePoints() is called again. Sweep
 * pointers are borrowed, so a deletion signal nulls the matching entries while the stored counts
 * hold the frame numbering steady.
 */
#include "host/data/geometry/FrameBasedPointCloud.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <algorithm>
#include <optional>
#include <utility>

#include "host/core/log/Log.h"
#include "host/data/image/TrackedSharedImageSet.h"

namespace Kalvenor {

namespace {
constexpr char const* kCategory = "Data.Geometry";
}

FrameBasedPointCloud::FrameBasedPointCloud(std::vector<TrackedSharedImageSet*> sweeps,
                                           std::vector<std::uint64_t> frameIndices,
                                           std::vector<Eigen::Vector3d> framePoints, std::string name)
    : PointCloud(0, 0, std::move(name)),
      m_sweeps(std::move(sweeps)),
      m_frameIndices(std::move(frameIndices)),
      m_framePoints(std::move(framePoints)) {
    if (m_frameIndices.size() != m_framePoints.size()) {
        KALVENOR_LOG(
            Log::Warning, kCategory,
            fmt::format("Point set '{}': {} frame indices for {} points; the unpaired entries are dropped",
                        this->name(), m_frameIndices.size(), m_framePoints.size()));
        std::size_t const paired = std::min(m_frameIndices.size(), m_framePoints.size());
        m_frameIndices.resize(paired);
        m_framePoints.resize(paired);
    }
    for (TrackedSharedImageSet*& sweep : m_sweeps) {
        // With counts 10 and 5, global frame 12 is frame 2 of the second sweep, and it stays so
        // after the first sweep is deleted.
        m_frameCounts.push_back(sweep ? sweep->size() : 0);
        if (!sweep) continue;
        // The handler goes through all entries, so a sweep listed twice is forgotten in both
        // places.
        sweep->deletedSignal.connect(this, [this, data = static_cast<Data const*>(sweep)](Data const*) {
            for (TrackedSharedImageSet*& entry : m_sweeps)
                if (entry && static_cast<Data const*>(entry) == data) entry = nullptr;
        });
    }
    updatePoints();
}

FrameBasedPointCloud::~FrameBasedPointCloud() = default;

void FrameBasedPointCloud::updatePoints() {
    // Frame-to-world matrices of all frames, in the global frame numbering.
    std::vector<std::optional<Eigen::Matrix4d>> toWorld;
    for (std::size_t s = 0; s < m_sweeps.size(); ++s)
        for (int f = 0; f < m_frameCounts[s]; ++f) {
            TrackedSharedImageSet const* sweep = m_sweeps[s];
            // A sweep may now hold fewer frames than at construction; the missing ones become
            // empty slots, because skipping them would shift every later frame.
            if (sweep && f < sweep->size())
                toWorld.emplace_back(sweep->matrix(f).inverse());
            else
                toWorld.emplace_back(std::nullopt);
        }

    // Starting from the current positions lets a point without a frame stay where it was; the size
    // test below catches points that have no position yet.
    std::vector<Eigen::Vector3d> world = points();
    world.resize(m_framePoints.size());
    std::size_t unplaced = 0;
    for (std::size_t i = 0; i < m_framePoints.size(); ++i) {
        std::uint64_t const frame = m_frameIndices[i];
        if (frame < toWorld.size() && toWorld[frame])
            world[i] = (*toWorld[frame] * m_framePoints[i].homogeneous()).hnormalized();
        else if (i >= points().size())
            world[i] = m_framePoints[i], ++unplaced;
        else
            ++unplaced;
    }
    if (unplaced > 0)
        KALVENOR_LOG(
            Log::Warning, kCategory,
            fmt::format("Point set '{}': {} points lie in frames that do not exist", name(), unplaced));
    // Goes through storePoints() because the setPoints() override refuses every list.
    storePoints(std::move(world), {});
}

void FrameBasedPointCloud::setPoints(std::vector<Eigen::Vector3d>) {
    KALVENOR_LOG(Log::Warning, kCategory,
                 "The points of a frame-based point set follow their frames and cannot be set");
}

// If the frame points were left in place, the next updatePoints() would bring the points back.
void FrameBasedPointCloud::clear() {
    PointCloud::clear();
    m_sweeps.clear();
    m_frameCounts.clear();
    m_frameIndices.clear();
    m_framePoints.clear();
}

}  // namespace Kalvenor
