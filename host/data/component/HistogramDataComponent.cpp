/*
 * Answers range and histogram queries about one frame of the parent image set. The frame is looked
 * up anew on each call, so the bucket limit is the only setting kept here, and a parent that is
 * not a SharedImageSet counts as no parent. maxNumBuckets applies that limit, whereas
 * derivedHistogram uses the bin count its caller passes.
 */
#include "host/data/component/HistogramDataComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

std::pair<double, double> HistogramDataComponent::minmax(int frame) const {
    auto const* set = dynamic_cast<SharedImageSet const*>(m_parent);
    MemImage const* image = set ? set->mem(frame) : nullptr;
    return image ? image->valueRange() : std::pair<double, double>(0.0, 0.0);
}

std::pair<double, double> HistogramDataComponent::minmaxOriginal(int frame) const {
    auto const* set = dynamic_cast<SharedImageSet const*>(m_parent);
    MemImage const* image = set ? set->mem(frame) : nullptr;
    return image ? image->originalValueRange() : std::pair<double, double>(0.0, 0.0);
}

int HistogramDataComponent::maxNumBuckets(int frame) const {
    // Limits up to 256 are returned without looking at the frame, so a setting of 64 gives 64 even
    // when there is no image.
    if (m_maxNumBuckets <= kDefaultMaxNumBuckets) return m_maxNumBuckets;
    auto const* set = dynamic_cast<SharedImageSet const*>(m_parent);
    MemImage const* image = set ? set->mem(frame) : nullptr;
    if (!image) return kDefaultMaxNumBuckets;
    std::uint64_t useful = image->elementCount();
    int const type = image->pixelType();
    if (type != Float && type != HalfFloat && type != Double) {
        // Integers: the width of the range is below 2^32 and exact in a double.
        auto const [low, high] = image->valueRange();
        // The + 1 counts both ends of the range. With 262144 pixels, values 0 to 999 and a limit
        // of 65536, this gives 1000 buckets.
        useful = std::min(useful, std::uint64_t(high - low) + 1);
    }
    useful = std::max<std::uint64_t>(useful, kDefaultMaxNumBuckets);
    return int(std::min<std::uint64_t>(std::uint64_t(m_maxNumBuckets), useful));
}

std::shared_ptr<SharedImage> HistogramDataComponent::derivedHistogram(int frame, int numBins,
                                                                      Eigen::Vector2d const& range) const {
    auto const* set = dynamic_cast<SharedImageSet const*>(m_parent);
    MemImage const* image = set ? set->mem(frame) : nullptr;
    double const lower = range(0), upper = range(1);
    if (!image || numBins < 1 || !std::isfinite(lower) || !std::isfinite(upper) || upper < lower)
        return nullptr;
    auto histogram = std::make_unique<TypedImage<float>>(ImageDescriptor(Float, numBins, 1));
    float* bins = histogram->pointer();
    std::fill(bins, bins + numBins, 0.0f);
    // Counts in 64 bits: a float count stops growing at 2^24 values per bin.
    std::vector<std::uint64_t> counts(std::size_t(numBins), 0);
    double const width = (upper - lower) / numBins;
    for (std::uint64_t e = 0; e < image->elementCount(); ++e) {
        double const value = image->element(e);
        // The negated form also skips NaN, for which both comparisons are false.
        if (!(value >= lower && value <= upper)) continue;
        double const position = width > 0 ? (value - lower) / width : 0.0;
        // With 4 bins over [0, 8] the width is 2: value 5 has position 2.5 and falls in bin 2,
        // while value 8 has position 4 and is moved back to bin 3.
        std::size_t const bin = position >= numBins ? std::size_t(numBins - 1) : std::size_t(position);
        ++counts[bin];
    }
    for (int i = 0; i < numBins; ++i) bins[i] = float(counts[std::size_t(i)]);
    return std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(histogram)));
}

void HistogramDataComponent::configure(Properties const* properties) {
    int buckets = m_maxNumBuckets;
    // Going through the setter turns a zero or negative value into 1.
    if (properties && properties->param("maxNumBuckets", buckets)) setMaxNumBuckets(buckets);
}

void HistogramDataComponent::configuration(Properties* properties) const {
    if (properties) properties->setParam("maxNumBuckets", m_maxNumBuckets);
}

}  // namespace Kalvenor
