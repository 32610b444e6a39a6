#pragma once

#include <memory>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;

/// The tubularity measure of `HessianTubularityMeasure` over a volume, as an algorithm with the
/// settings "MinIntensity" and "MaxIntensity" (intensity window in original values, used when the
/// maximum exceeds the minimum; both 0 by default) and "Alpha", "Beta" and "Gamma" (1.0 each). The
/// plug-in does not register it; other code creates it directly.
///
/// Status: -1 at the start of every run and after a successful one; 3 without an image, 2 for an
/// image with more than one channel, 1 when the analysis yields nothing; each failure with a
/// level-4 line in the empty category, keeping the previous output.
class HessianAnalysisAlgorithm : public Algorithm {
public:
    /// The analysed image, which must outlive the algorithm (not owned).
    explicit HessianAnalysisAlgorithm(SharedImage* image);
    ~HessianAnalysisAlgorithm() override;

    /// True for a list of exactly one volume (data kind 2) of any modality; the algorithm works on
    /// its first frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// Replaces the output by a new float volume of the measure and announces it.
    void compute() override;
    /// The last output as a one-image set (once); an empty list without one.
    OwningDataList takeOutput() override;

    double minIntensity = 0.0;
    double maxIntensity = 0.0;
    double alpha = 1.0;
    double beta = 1.0;
    double gamma = 1.0;

private:
    SharedImage* m_input = nullptr;
    std::unique_ptr<SharedImage> m_output;
};

}  // namespace Kalvenor
