/*
 * Wraps the tubularity measure as an algorithm on one borrowed image. The settings are plain
 * members that travel to and from Properties, and compute() copies them into a fresh measure
 * object, so a change takes effect at the next run. A successful run stores its image before
 * signalling, and takeOutput() then moves that image out.
 */
#include "detection/HessianAnalysisAlgorithm.h"

#include "detection/HessianAnalysis.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

HessianAnalysisAlgorithm::HessianAnalysisAlgorithm(SharedImage* image) : m_input(image) {}

HessianAnalysisAlgorithm::~HessianAnalysisAlgorithm() = default;

// With a null `algorithm` this only answers whether the data fits; otherwise it also creates the
// instance, which is left to the caller.
bool HessianAnalysisAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(Data::Volume, 0);
    if (!set || set->size() < 1) return false;
    if (algorithm) {
        auto* created = new HessianAnalysisAlgorithm(set->get(0));
        // The set it works on, where panels find the data to annotate.
        created->setInput(DataList({set}));
        *algorithm = created;
    }
    return true;
}

void HessianAnalysisAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("MinIntensity", minIntensity);
    properties->param("MaxIntensity", maxIntensity);
    properties->param("Alpha", alpha);
    properties->param("Beta", beta);
    properties->param("Gamma", gamma);
}

// Writes the same five keys that configure() reads, so a key changed in one must change in the
// other.
void HessianAnalysisAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("MinIntensity", minIntensity);
    properties->setParam("MaxIntensity", maxIntensity);
    properties->setParam("Alpha", alpha);
    properties->setParam("Beta", beta);
    properties->setParam("Gamma", gamma);
}

void HessianAnalysisAlgorithm::compute() {
    setStatus(-1);
    auto fail = [this](int status, char const* text) {
        KALVENOR_LOG(Log::Error, "", text);
        setStatus(status);
    };
    if (!m_input) return fail(3, "The Hessian analysis has no image");
    // The analysis reads channel 0 alone, so further channels would be ignored silently.
    if (m_input->descriptor().channels != 1)
        return fail(2, "The Hessian analysis needs a single-channel image");
    HessianTubularityMeasure measure;
    // Equal bounds, such as the default 0 and 0, switch the window off and the full value range is
    // used.
    measure.minimumIntensity = minIntensity;
    measure.maximumIntensity = maxIntensity;
    measure.alpha = alpha;
    measure.beta = beta;
    measure.gamma = gamma;
    // Held locally until it is known to be non-null, so a failed run leaves m_output untouched.
    std::unique_ptr<SharedImage> result(measure.compute(*m_input));
    if (!result) return fail(1, "The Hessian analysis could not read the image");
    m_output = std::move(result);
    outputChanged.emitSignal();
}

OwningDataList HessianAnalysisAlgorithm::takeOutput() {
    OwningDataList list;
    if (m_output) list.add(std::make_unique<SharedImageSet>(std::move(m_output)));
    return list;
}

}  // namespace Kalvenor
