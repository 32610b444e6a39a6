#pragma once

#include <Eigen/Core>
#include <memory>
#include <optional>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/geometry/LineBase.h"

namespace Kalvenor {

class SharedImageSet;

/// Finds where a line through a volume first crosses the iso-surface of an intensity threshold:
/// it walks along the line in steps of one pixel from the line's first point (or from where the
/// line enters the volume), reads the focused image there (linear interpolation, clamped to the
/// image; values with the intensity shift and scale undone) and reports the position one step
/// before the first run of `minConsecutiveVoxels` samples on the far side of the threshold. A run
/// that starts at the line's own first point is no crossing.
///
/// The line is kept in pixel coordinates (pixel centres at integers); the volume is the box from
/// (0, 0, 0) to (width, height, slices) in those coordinates. The result is read back through the
/// getters. Nothing is written into the input and there are no outputs.
///
/// Status: 0 after a completed search, found or not; 2 for an invalid mode, a degenerate line or a
/// line that misses the volume; 3 without a line or an image.
class LineToIsosurfaceIntersectionAlgorithm : public Algorithm {
public:
    /// Which side of the threshold is the far side: below it, or above it (never equal to it).
    enum ThresholdingMode : int { AboveThenBelow = 0, BelowThenAbove = 1 };

    explicit LineToIsosurfaceIntersectionAlgorithm(SharedImageSet& image);
    ~LineToIsosurfaceIntersectionAlgorithm() override;

    /// True for a list of exactly one CT volume or CT volume sequence.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Keeps a copy of a segment or an infinite line (pixel coordinates); other kinds of line
    /// change nothing.
    void setLineInPixelCoordinates(Geometry::LineBase const& line);
    /// The same for a line in world coordinates, converted with the focused image's pose.
    void setLineInWorldCoordinates(Geometry::LineBase const& line);

    void compute() override;

    /// The crossing of the last `compute()`, if any: in pixel coordinates, in world coordinates
    /// (through the focused image at the time of the call), and as (z, atan2(y, x)) of the world
    /// point: its height and angle about the world z axis.
    std::optional<Eigen::Vector3d> getIntersectionInPixelCoordinates();
    std::optional<Eigen::Vector3d> getIntersectionInWorldCoordinates();
    std::optional<Eigen::Vector2d> getIntersectionCylindricalCoordinates();

    Parameter<int> minConsecutiveVoxels{"minConsecutiveVoxels", 1, this};
    Parameter<double> threshold{"threshold", -950.0, this};
    Parameter<ThresholdingMode> thresholdingMode{"thresholdingMode", AboveThenBelow, this};

private:
    /// The walk from a start inside the volume with the step budget `steps`.
    void walk(Eigen::Vector3d position, Eigen::Vector3d const& step, long long steps);

    SharedImageSet* m_image;
    std::unique_ptr<Geometry::LineBase> m_line;
    std::optional<Eigen::Vector3d> m_intersection;
};

}  // namespace Kalvenor
