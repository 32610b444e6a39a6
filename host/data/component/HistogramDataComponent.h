#pragma once

#include "host/data/component/DataComponent.h"
#include "host/data/component/DataComponentWithParentInterface.h"

#include <utility>

namespace Kalvenor {

/// Value ranges of the frames of the image set it belongs to, and the bucket limit of histograms drawn
/// from them.
class HistogramDataComponent : public DataComponent<HistogramDataComponent>, public DataComponentWithParentInterface {
public:
    std::string id() const override { return "HistogramDataComponent"; }
    void setParent(Data const* parent) override { m_parent = parent; }

    /// Smallest and largest stored value of a frame (-1 = focused) of the parent image set; (0, 0)
    /// without a parent image set or frame.
    std::pair<double, double> minmax(int frame = -1) const;
    /// The same in original values (stored / scale - shift).
    std::pair<double, double> minmaxOriginal(int frame = -1) const;

    int maxNumBuckets() const { return m_maxNumBuckets; }
    void setMaxNumBuckets(int buckets) { m_maxNumBuckets = buckets > 0 ? buckets : 1; }

    /// Key "maxNumBuckets".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

private:
    Data const* m_parent = nullptr;
    int m_maxNumBuckets = 256;
};

}  // namespace Kalvenor
