#include "host/data/component/HistogramDataComponent.h"

#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImageSet.h"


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

void HistogramDataComponent::configure(Properties const* properties) {
    int buckets = m_maxNumBuckets;
    if (properties && properties->param("maxNumBuckets", buckets)) setMaxNumBuckets(buckets);
}

void HistogramDataComponent::configuration(Properties* properties) const {
    if (properties) properties->setParam("maxNumBuckets", m_maxNumBuckets);
}

}  // namespace Kalvenor
