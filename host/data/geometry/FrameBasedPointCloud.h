#pragma once

#include <cstdint>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/geometry/PointCloud.h"

namespace Kalvenor {

class TrackedSharedImageSet;

/// A point set recorded frame by frame in tracked image sequences: every point is given in the
/// centred image frame (millimetres, z normally 0) of one frame, and is placed in the world by that
/// frame's pose: world = matrixToWorld(frame) * (x, y, z, 1).
///
/// Frame indices count the frames of all sweeps one after the other (the first sweep's frames,
/// then the second's, ...). The sweeps are not owned; a sweep that is deleted is forgotten (its
/// entry becomes null) and its points keep their last world positions. `points()` gives the world
/// positions as of construction or the last `updatePoints()`; they cannot be set directly.
class FrameBasedPointCloud : public PointCloud, public SignalReceiver {
public:
    /// Points and frame indices pair up by position; when the two lists differ in length the
    /// extra entries are dropped with a warning. A point whose frame does not exist keeps its
    /// frame coordinates as its position, with a warning.
    FrameBasedPointCloud(std::vector<TrackedSharedImageSet*> sweeps, std::vector<std::uint64_t> frameIndices,
                         std::vector<Eigen::Vector3d> framePoints, std::string name);
    ~FrameBasedPointCloud() override;

    std::vector<TrackedSharedImageSet*> const& sweeps() const { return m_sweeps; }
    std::vector<std::uint64_t> const& frameIndices() const { return m_frameIndices; }
    /// The points in their frames' coordinates.
    std::vector<Eigen::Vector3d> const& framePoints() const { return m_framePoints; }

    /// Places every point again with the current frame poses (after a sweep's poses changed).
    void updatePoints();

    /// Refused with a warning: the positions follow the frames.
    void setPoints(std::vector<Eigen::Vector3d> points) override;
    /// Removes the points, frame indices and sweeps.
    void clear() override;

private:
    std::vector<TrackedSharedImageSet*> m_sweeps;
    /// Frame counts of the sweeps when they were given, so that a deleted sweep does not shift the
    /// frame numbering of the sweeps after it.
    std::vector<int> m_frameCounts;
    std::vector<std::uint64_t> m_frameIndices;
    std::vector<Eigen::Vector3d> m_framePoints;
};

}  // namespace Kalvenor
