#pragma once

#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Declares unsigned 8-bit image sets to be label maps, in place: modality LABEL, a label component
/// remembering the former modality, and optionally a substitution of pixel values. By default a 0/1
/// mask (largest value 1, none negative) moves its background 0 to the new label 2, which is hidden
/// in 3D; other images keep their values unless the settings say otherwise.
///
/// Settings: "swapBackgroundValues" (bool) and, written only while it is set, "swapValuesIn" and
/// "swapValuesOut" (lists of values: in[k] becomes out[k]). Label values end at 255, so an output
/// value above 255, or lists of different lengths, are refused (status 2, nothing changes).
class MarkAsLabelMapAlgorithm : public Algorithm {
public:
    /// Attaches a histogram component to every input that lacks one, to find the value range.
    explicit MarkAsLabelMapAlgorithm(std::vector<SharedImageSet*> inputs);
    ~MarkAsLabelMapAlgorithm() override;

    /// One or more image sets, nothing else, each with frames, not yet a label map, and unsigned
    /// 8-bit (label maps are unsigned 8-bit, so signed sets are not offered).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    void compute() override;

    /// Widens the minimum and maximum by the rounded value range of every frame of every input.
    void computeMinMax();

    int minimum() const { return m_minimum; }
    int maximum() const { return m_maximum; }
    bool swapBackgroundValues() const { return m_swap; }
    std::vector<unsigned short> const& swapValuesIn() const { return m_valuesIn; }
    std::vector<unsigned short> const& swapValuesOut() const { return m_valuesOut; }

private:
    bool checkSubstitution();

    std::vector<SharedImageSet*> m_inputs;
    int m_minimum = 0;
    int m_maximum = 0;
    bool m_swap = false;
    std::vector<unsigned short> m_valuesIn;
    std::vector<unsigned short> m_valuesOut;
};

}  // namespace Kalvenor
