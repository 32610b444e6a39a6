/*
 * Converts image sets into label maps in place, working on pointers it does not own. The
 * constructor scans the inputs and derives a default substitution from their combined value range;
 * settings may then replace it, and the run applies the same two lists to every set. The lists are
 * checked before the first set is touched, so a refusal cannot leave some sets converted and
 * others not.
 */
#include "labelmaps/MarkAsLabelMapAlgorithm.h"

#include <algorithm>
#include <memory>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/ReplaceValuesAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "MarkAsLabelMapAlgorithm";

// Reuses a label component the set already has and adds one only when it is missing, so the source
// modality and the 3D visibility end up on the same component.
LabelDataComponent& labelComponentOf(SharedImageSet& set) {
    if (auto* existing = set.components().get<LabelDataComponent>()) return *existing;
    return *set.components().add(std::make_unique<LabelDataComponent>(&set));
}

}  // namespace

MarkAsLabelMapAlgorithm::MarkAsLabelMapAlgorithm(std::vector<SharedImageSet*> inputs)
    : m_inputs(std::move(inputs)) {
    computeMinMax();
    // The range spans all inputs: a 0/1 mask given together with an image reaching 7 yields a
    // maximum of 7, and neither is swapped by default.
    m_swap = m_minimum == 0 && m_maximum == 1;
    if (m_maximum > 0) {
        m_valuesIn = {0};
        // The lists are filled even while the swap is off, so switching it on is enough: a maximum
        // of 7 sends 0 to 8. A maximum of 255 gives 256, which `checkSubstitution` refuses.
        m_valuesOut = {static_cast<unsigned short>(std::min(m_maximum + 1, 65535))};
    }
}

MarkAsLabelMapAlgorithm::~MarkAsLabelMapAlgorithm() = default;

bool MarkAsLabelMapAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    // `getImages` returns image sets only, so a smaller count than the list's size reveals other
    // items.
    if (sets.empty() || int(sets.size()) != data.size()) return false;
    for (SharedImageSet const* set : sets)
        if (set->empty() || set->modality() == Data::LABEL || set->img()->pixelType() != UnsignedByte)
            return false;
    if (algorithm) *algorithm = new MarkAsLabelMapAlgorithm(sets);
    return true;
}

void MarkAsLabelMapAlgorithm::computeMinMax() {
    for (SharedImageSet* set : m_inputs) {
        if (!set) continue;
        auto* histogram = set->components().get<HistogramDataComponent>();
        if (!histogram) histogram = set->components().add(std::make_unique<HistogramDataComponent>());
        for (int i = 0; i < set->size(); ++i) {
            auto const [low, high] = histogram->minmaxOriginal(i);
            // Both bounds start at 0, so values from 5 to 9 give the range 0 to 9.
            m_minimum = std::min(m_minimum, int(low + 0.5));
            m_maximum = std::max(m_maximum, int(high + 0.5));
        }
    }
}

void MarkAsLabelMapAlgorithm::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("swapBackgroundValues", m_swap);
    properties->param("swapValuesIn", m_valuesIn);
    properties->param("swapValuesOut", m_valuesOut);
}

void MarkAsLabelMapAlgorithm::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("swapBackgroundValues", m_swap);
    properties->setParamAttributes("swapBackgroundValues", {{"label", "Swap background label values"}});
    if (!m_swap) return;
    properties->setParam("swapValuesIn", m_valuesIn);
    properties->setParamAttributes("swapValuesIn", {{"label", "Label substitution input values"}});
    properties->setParam("swapValuesOut", m_valuesOut);
    properties->setParamAttributes("swapValuesOut", {{"label", "Label substitution output values"}});
}

bool MarkAsLabelMapAlgorithm::checkSubstitution() {
    if (!m_swap) return true;
    char const* problem = nullptr;
    if (m_valuesIn.size() != m_valuesOut.size())
        problem = "The substitution lists differ in length";
    else if (std::any_of(m_valuesOut.begin(), m_valuesOut.end(), [](unsigned short v) { return v > 255; }))
        problem = "Substitution output values must be label values from 0 to 255";
    if (!problem) return true;
    setStatus(2);
    KALVENOR_LOG(Log::Error, kCategory, problem);
    return false;
}

void MarkAsLabelMapAlgorithm::compute() {
    if (!checkSubstitution()) return;
    for (SharedImageSet* set : m_inputs) {
        if (!set) continue;
        // Must be read before the next line overwrites it with LABEL.
        int const formerModality = set->modality();
        set->setModality(Data::LABEL);
        labelComponentOf(*set).setSourceModality(formerModality);
        if (!m_swap) continue;
        ReplaceValuesAlgorithm replace(set, nullptr);
        replace.setReplaceValues(m_valuesIn, m_valuesOut);
        replace.compute();
        // With empty lists there is no largest element to dereference.
        if (!m_valuesOut.empty()) {
            // Only the largest output value is hidden: outputs 3 and 5 hide label 5 and leave 3 as
            // it was.
            int const hidden = *std::max_element(m_valuesOut.begin(), m_valuesOut.end()) & 0xFF;
            labelComponentOf(*set).setVisibility3d(hidden, false);
        }
    }
    outputChanged.emitSignal();
    setStatus(0);
}

}  // namespace Kalvenor
