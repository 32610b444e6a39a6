#pragma once

#include <Eigen/Core>
#include <cstddef>

namespace Kalvenor::Seg {

/// Writes `value` into the region of a label frame that holds the seed pixel's value and is
/// connected to it, and returns the number of pixels written (0 when the seed already holds
/// `value` or lies outside the frame).
///
/// `values` holds dims.x() * dims.y() * dims.z() bytes, pixel (x, y, z) at (z * dims.y() + y) *
/// dims.x() + x. Connectivity: in a frame of one slice the four neighbours along x and y; in a
/// volume the twelve that are such a neighbour in the same slice or in the slice above or below.
/// The voxels straight above and below, (x, y, z ± 1), are not neighbours, and neither are
/// diagonals within a slice: a column of seed-valued voxels with nothing beside them is filled
/// only in the seed's slice.
///
/// Works row by row: each run of seed-valued pixels along x is written as soon as it is found and
/// then remembered for visiting its neighbour rows, so every pixel is written once and the work
/// list never holds more runs than the region has. Runs are visited in the order they were found,
/// so the list holds only those along the front of the filled part, not a share of the region.
std::size_t floodFill(unsigned char* values, Eigen::Vector3i const& dims, Eigen::Vector3i const& seed,
                      unsigned char value);

}  // namespace Kalvenor::Seg
