#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace Kalvenor {

class Progress;
class SharedImageSet;

/// Intensity statistics of the pixels that carry one label.
struct Statistics {
    double min = std::numeric_limits<double>::max();
    double max = -std::numeric_limits<double>::max();
    double mean = 0.0;
    /// Population standard deviation: the square root of the mean squared difference from `mean`.
    double stdDev = 0.0;
    std::uint64_t count = 0;
    /// Free text for callers that name their rows; the functions below leave it empty.
    std::string name;
};

/// Statistics per label value, in ascending label order.
using LabelStatisticsMap = std::map<int, Statistics>;

/// Per-label statistics of images under one label set: one map per image, in the order of `images`.
///
/// Values are the original values of the image (stored / scale - shift) in channel `channel`, and
/// are accumulated in double precision with a running mean, so the deviation stays accurate for
/// large offsets and counts. Only labels that occur are listed, label 0 (unlabelled) included.
///
/// Frames are paired by index when both sets have as many; a label set of one frame pairs with the
/// image's focused frame. Each pair must be unsigned 8-bit single-channel labels of the image
/// frame's width, height and slice count. An image that does not pair, a null image or a channel
/// the image lacks gives an empty map for that image and an error in "LabelStatistics".
///
/// `useRealWorldValues` maps the original values through the first mapping of the image's
/// `RealWorldMappingDataComponent`; an image without one keeps its original values. With
/// `progress`, one step per image; a cancelled run returns an empty list. An empty label set also
/// gives an empty list.
/// GUI thread (frames whose GPU copy is newer are downloaded).
std::vector<LabelStatisticsMap> computeLabelStatistics(SharedImageSet const& labels,
                                                       std::vector<SharedImageSet const*> const& images,
                                                       bool useRealWorldValues, int channel,
                                                       Progress* progress);

/// Per-label statistics of one image under several label sets: one map per entry of `labelMaps`,
/// in order. A null entry stands for the whole image: its map holds one record, under label 0, of
/// every pixel. Pairing, values and failures as above; a null image or one without frames gives an
/// empty list.
std::vector<LabelStatisticsMap> computeLabelStatistics(SharedImageSet const* image,
                                                       std::vector<SharedImageSet const*> const& labelMaps,
                                                       bool useRealWorldValues, int channel,
                                                       Progress* progress);

/// The statistics of the second form computed for the GPU path of callers: the same maps as
/// `computeLabelStatistics(image, labelMaps, false, 0, progress)`, on original values (real-world
/// mappings are not applied). Frames whose GPU copy is newer are downloaded first, so it runs on
/// the GUI thread like the processor form; the counting itself is the processor's, which is exact
/// where a texture reduction in single precision would not be.
std::vector<LabelStatisticsMap> computeLabelStatisticsGPU(SharedImageSet const* image,
                                                          std::vector<SharedImageSet const*> const& labelMaps,
                                                          Progress* progress);

namespace LabelStatistics {

/// Where one label value lies: the smallest and largest pixel index along x, y and z, both
/// inclusive, over every frame of the set.
struct LabelInfo {
    Eigen::Vector3i lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i upper = Eigen::Vector3i::Zero();
};

/// The bounds of every value present in an integer label set (label 0 included), in ascending
/// value order. Frames of any integer pixel type with one channel are read through their memory
/// copies; a set with a frame of another type, more channels or no memory copy gives an empty map
/// and an error in "LabelStatistics", as does an empty set. One pass over the pixels.
/// GUI thread (frames whose GPU copy is newer are downloaded).
std::map<std::int64_t, LabelInfo> computeBounds(SharedImageSet const& labels);

/// The bytes the statistics of an image frame of `pixels` pixels take while they are summed: the
/// sums of every label for each block of pixels, kept until the blocks are combined in order.
std::uint64_t workingBytes(std::uint64_t pixels);

}  // namespace LabelStatistics

}  // namespace Kalvenor
