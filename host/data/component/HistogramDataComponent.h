#pragma once

#include <Eigen/Core>
#include <memory>
#include <utility>

#include "host/data/component/DataComponent.h"
#include "host/data/component/DataComponentWithParentInterface.h"

namespace Kalvenor {

class SharedImage;

/// Value ranges of the frames of the image set it belongs to, and the bucket limit of histograms drawn
/// from them.
class HistogramDataComponent : public DataComponent<HistogramDataComponent>,
                               public DataComponentWithParentInterface {
public:
    std::string id() const override { return "HistogramDataComponent"; }
    void setParent(Data const* parent) override { m_parent = parent; }

    /// Smallest and largest stored value of a frame (-1 = focused) of the parent image set; (0, 0)
    /// without a parent image set or frame.
    std::pair<double, double> minmax(int frame = -1) const;
    /// The same in original values (stored / scale - shift).
    std::pair<double, double> minmaxOriginal(int frame = -1) const;

    /// The stored bucket limit ("maxNumBuckets"), as configured or read from a file.
    int maxNumBucketsSetting() const { return m_maxNumBuckets; }
    /// The largest useful number of buckets for a histogram of a frame (-1 = focused): the stored
    /// limit, bounded by what can still change the histogram, so that a stored value from outside
    /// cannot set the work and memory of a histogram. More buckets than the frame holds values
    /// cannot give a value a bucket of its own that it lacks, nor, for integer pixels, more than the
    /// integers of the frame's value range; up to 256 buckets (the default limit) are always
    /// allowed. Without a parent frame, at most 256.
    int maxNumBuckets(int frame = -1) const;
    /// A histogram of the stored values of every channel of a frame (-1 = focused): `numBins` equal
    /// bins over the stored range [range(0), range(1)], bin i holding the count of values v with
    /// floor((v - range(0)) / width) = i, the upper end counted in the last bin and values outside
    /// the range in none. The image is `numBins` x 1 x 1 floats. Null without a parent image set or
    /// frame, for fewer than one bin, or for a range that is not finite or whose upper end lies below
    /// its lower one; a range of width 0 counts its one value in bin 0.
    std::shared_ptr<SharedImage> derivedHistogram(int frame, int numBins, Eigen::Vector2d const& range) const;
    void setMaxNumBuckets(int buckets) { m_maxNumBuckets = buckets > 0 ? buckets : 1; }

    /// Key "maxNumBuckets".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    Data const* m_parent = nullptr;
    static constexpr int kDefaultMaxNumBuckets = 256;
    int m_maxNumBuckets = kDefaultMaxNumBuckets;
};

}  // namespace Kalvenor
