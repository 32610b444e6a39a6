#include "host/imageproc/LabelStatistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/component/RealWorldMappingDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "LabelStatistics";

/// Count, mean, sum of squared differences from the mean, minimum and maximum of one label
/// (Chan's combination of block results, stable for large offsets).
struct Accumulator {
    std::uint64_t count = 0;
    double mean = 0.0;
    double squares = 0.0;
    double min = std::numeric_limits<double>::max();
    double max = -std::numeric_limits<double>::max();

    /// Adds the statistics of another set of values (Chan's pairwise combination).
    void merge(Accumulator const& other) {
        if (other.count == 0) return;
        std::uint64_t const total = count + other.count;
        double const delta = other.mean - mean;
        double const weight = double(other.count) / double(total);
        mean += delta * weight;
        squares += other.squares + delta * delta * double(count) * weight;
        count = total;
        min = std::min(min, other.min);
        max = std::max(max, other.max);
    }
};

/// Sums of one label over a block of pixels, taken relative to the block's first value of that
/// label: close to the mean, so the squares keep the digits of the spread for large offsets.
struct ShiftedSums {
    std::uint64_t count = 0;
    double shift = 0.0;
    double sum = 0.0;
    double squares = 0.0;
    double min = std::numeric_limits<double>::max();
    double max = -std::numeric_limits<double>::max();

    void add(double value) {
        if (count == 0) shift = value;
        ++count;
        double const d = value - shift;
        sum += d;
        squares += d * d;
        min = value < min ? value : min;
        max = value > max ? value : max;
    }

    Accumulator accumulator() const {
        Accumulator a;
        if (count == 0) return a;
        a.count = count;
        double const n = double(count);
        a.mean = shift + sum / n;
        a.squares = std::max(0.0, squares - sum * sum / n);
        a.min = min;
        a.max = max;
        return a;
    }
};

/// Pixels per block: blocks are summed in parallel and combined in block order, so results do not
/// depend on the number of threads.
constexpr std::size_t kBlockPixels = std::size_t(1) << 16;

using Accumulators = std::array<Accumulator, 256>;

/// One image frame and the label frame (null: every pixel is label 0) that labels it.
using FramePair = std::pair<SharedImage*, SharedImage*>;

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

/// The frame pairs of an image and a label set (null: the image's frames alone), or nothing, with
/// an error, when the sets do not pair.
std::optional<std::vector<FramePair>> pairFrames(SharedImageSet const& image, SharedImageSet const* labels) {
    std::vector<FramePair> pairs;
    if (!labels) {
        for (int i = 0; i < image.size(); ++i) pairs.emplace_back(image.get(i), nullptr);
    } else if (labels->size() == image.size()) {
        for (int i = 0; i < image.size(); ++i) pairs.emplace_back(image.get(i), labels->get(i));
    } else if (labels->size() == 1 && !image.empty()) {
        pairs.emplace_back(image.get(-1), labels->get(0));
    } else {
        logError("The label set has " + std::to_string(labels->size()) + " frames, the image " +
                 std::to_string(image.size()));
        return std::nullopt;
    }
    return pairs;
}

/// The mapping applied to original values: the first real-world mapping of the image when asked
/// for and present, else none.
using ValueMapping = std::optional<RealWorldMappingDataComponent::Mapping>;

ValueMapping valueMapping(SharedImageSet const& image, bool useRealWorldValues) {
    if (!useRealWorldValues) return std::nullopt;
    auto const* component = image.components().get<RealWorldMappingDataComponent>();
    if (!component || component->getMappings().empty()) return std::nullopt;
    return component->getMappings().front();
}

/// Adds the pixels of one frame pair; false, with an error, when the frames do not fit together.
bool accumulate(FramePair const& pair, int channel, ValueMapping const& mapping, Accumulators& accumulators) {
    MemImage const* image = pair.first ? pair.first->mem() : nullptr;
    MemImage const* labels = pair.second ? pair.second->mem() : nullptr;
    if (!image || (pair.second && !labels)) {
        logError("A frame has no memory image");
        return false;
    }
    ImageDescriptor const& d = image->descriptor();
    if (channel < 0 || channel >= d.channels) {
        logError("The image has no channel " + std::to_string(channel));
        return false;
    }
    if (labels) {
        ImageDescriptor const& l = labels->descriptor();
        if (l.pixelType != UnsignedByte || l.channels != 1) {
            logError("Label frames must be unsigned 8-bit with one channel");
            return false;
        }
        if (l.width != d.width || l.height != d.height || l.slices != d.slices) {
            logError("A label frame and its image frame differ in size");
            return false;
        }
    }
    auto const* labelValues =
        labels ? static_cast<TypedImage<unsigned char> const*>(labels)->pointer() : nullptr;
    std::size_t const pixels = std::size_t(d.width) * std::size_t(d.height) * std::size_t(d.slices);
    std::size_t const channels = std::size_t(d.channels);
    // original = stored / scale - shift; a real-world mapping then scales and offsets it again.
    double factor = 1.0 / d.scale;
    double offset = -d.shift;
    if (mapping) {
        factor *= mapping->slope;
        offset = mapping->apply(offset);
    }
    bool const identity = factor == 1.0 && offset == 0.0;
    std::size_t const blocks = (pixels + kBlockPixels - 1) / kBlockPixels;
    std::vector<std::array<ShiftedSums, 256>> partial(blocks);
    return ImageProcessing::withTyped(*image, [&](auto const& typed) {
        auto const* values = typed.pointer() + std::size_t(channel);
#pragma omp parallel for schedule(dynamic) num_threads(Threading::ParallelTeam::size(std::int64_t(pixels)))
        for (std::size_t b = 0; b < blocks; ++b) {
            std::array<ShiftedSums, 256>& sums = partial[b];
            std::size_t const end = std::min(pixels, (b + 1) * kBlockPixels);
            for (std::size_t i = b * kBlockPixels; i < end; ++i) {
                double const stored = double(values[i * channels]);
                sums[labelValues ? labelValues[i] : 0].add(identity ? stored : stored * factor + offset);
            }
        }
        for (auto const& block : partial)
            for (std::size_t label = 0; label < 256; ++label)
                accumulators[label].merge(block[label].accumulator());
    });
}

/// The statistics of one image under one label set (null: the whole image as label 0); an empty map
/// when they do not fit together.
LabelStatisticsMap statisticsOf(SharedImageSet const& image, SharedImageSet const* labels, int channel,
                                bool useRealWorldValues) {
    std::optional<std::vector<FramePair>> const pairs = pairFrames(image, labels);
    if (!pairs) return {};
    ValueMapping const mapping = valueMapping(image, useRealWorldValues);
    auto accumulators = std::make_unique<Accumulators>();
    for (FramePair const& pair : *pairs)
        if (!accumulate(pair, channel, mapping, *accumulators)) return {};
    LabelStatisticsMap map;
    for (int label = 0; label < 256; ++label) {
        Accumulator const& a = (*accumulators)[std::size_t(label)];
        if (a.count == 0) continue;
        Statistics& s = map[label];
        s.min = a.min;
        s.max = a.max;
        s.mean = a.mean;
        s.stdDev = std::sqrt(a.squares / double(a.count));
        s.count = a.count;
    }
    return map;
}

/// Runs `one(i)` for every entry with a progress step each; an empty list when cancelled.
template <typename Fn>
std::vector<LabelStatisticsMap> forEachEntry(std::size_t entries, Progress* progress, Fn&& one) {
    Progress::Task task(progress, int(entries), "Label statistics");
    std::vector<LabelStatisticsMap> maps;
    maps.reserve(entries);
    for (std::size_t i = 0; i < entries; ++i) {
        if (task.wasCanceled()) return {};
        maps.push_back(one(i));
        task.incrementStep();
    }
    return maps;
}

}  // namespace

std::vector<LabelStatisticsMap> computeLabelStatistics(SharedImageSet const& labels,
                                                       std::vector<SharedImageSet const*> const& images,
                                                       bool useRealWorldValues, int channel,
                                                       Progress* progress) {
    if (labels.empty()) {
        logError("The label set has no frames");
        return {};
    }
    return forEachEntry(images.size(), progress, [&](std::size_t i) {
        if (!images[i]) {
            logError("Image " + std::to_string(i) + " is missing");
            return LabelStatisticsMap();
        }
        return statisticsOf(*images[i], &labels, channel, useRealWorldValues);
    });
}

std::vector<LabelStatisticsMap> computeLabelStatistics(SharedImageSet const* image,
                                                       std::vector<SharedImageSet const*> const& labelMaps,
                                                       bool useRealWorldValues, int channel,
                                                       Progress* progress) {
    if (!image || image->empty()) {
        logError("There is no image to compute label statistics of");
        return {};
    }
    return forEachEntry(labelMaps.size(), progress, [&](std::size_t i) {
        return statisticsOf(*image, labelMaps[i], channel, useRealWorldValues);
    });
}

std::vector<LabelStatisticsMap> computeLabelStatisticsGPU(SharedImageSet const* image,
                                                          std::vector<SharedImageSet const*> const& labelMaps,
                                                          Progress* progress) {
    return computeLabelStatistics(image, labelMaps, false, 0, progress);
}

namespace LabelStatistics {

namespace {

/// Widens the bounds of every label met in `frame` by the runs of equal values along its rows, so
/// that the map is looked up once per run instead of once per pixel.
template <typename T>
void widenBounds(TypedImage<T> const& frame, std::map<std::int64_t, LabelInfo>& bounds) {
    int const width = frame.width(), height = frame.height(), slices = frame.slices();
    T const* values = frame.pointer();
    auto last = bounds.end();
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < height; ++y) {
            T const* row = values + (std::size_t(z) * height + y) * std::size_t(width);
            for (int x = 0; x < width;) {
                T const value = row[x];
                int const first = x;
                while (x < width && row[x] == value) ++x;
                Eigen::Vector3i const runStart(first, y, z), runEnd(x - 1, y, z);
                if (last == bounds.end() || last->first != std::int64_t(value)) {
                    auto [entry, added] =
                        bounds.try_emplace(std::int64_t(value), LabelInfo{runStart, runEnd});
                    last = entry;
                    if (added) continue;
                }
                last->second.lower = last->second.lower.cwiseMin(runStart);
                last->second.upper = last->second.upper.cwiseMax(runEnd);
            }
        }
}

}  // namespace

std::uint64_t workingBytes(std::uint64_t pixels) {
    std::uint64_t const blocks = pixels / kBlockPixels + (pixels % kBlockPixels != 0);
    return blocks * sizeof(std::array<ShiftedSums, 256>) + sizeof(Accumulators);
}

std::map<std::int64_t, LabelInfo> computeBounds(SharedImageSet const& labels) {
    std::map<std::int64_t, LabelInfo> bounds;
    if (labels.empty()) {
        KALVENOR_LOG(Log::Error, kCategory, "No label frames to take bounds of");
        return bounds;
    }
    for (int i = 0; i < labels.size(); ++i) {
        MemImage const* frame = labels.mem(i);
        bool read = false;
        if (frame && frame->channels() == 1)
            ImageProcessing::withTyped(*frame, [&](auto const& typed) {
                using T = typename std::decay_t<decltype(typed)>::value_type;
                if constexpr (std::is_integral_v<T>) {
                    widenBounds(typed, bounds);
                    read = true;
                }
            });
        if (!read) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Label bounds need one-channel integer frames; frame " + std::to_string(i) +
                             (frame ? " is " + frame->descriptor().describe() : " has no memory copy"));
            return {};
        }
    }
    return bounds;
}

}  // namespace LabelStatistics

}  // namespace Kalvenor
