#pragma once

#include <memory>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Segments the liver of a CT or MR volume with the host's machine-learning models: the model's
/// probability map becomes a label map (modality LABEL) holding 1 where the probability lies in
/// [0.5, 1] and 0 elsewhere, its label 1 named "Liver", on the probability map's grid.
///
/// The two model configuration paths start at the presets of the volume's modality (relative to
/// the host's model root). With "highModelConfigFile" empty the generic model
/// "ML.MachineLearningModel" runs the low-resolution configuration ("configPath"); otherwise
/// "ML.LocalizeSegment" runs both ("lowResNetPath", "highResNetPath", "percentile" 0.05).
///
/// Not registered with the plug-in's factory. Status: 3 without a low-resolution path (nothing
/// runs, nothing logged); 1 when the model algorithm is not available, fails or yields no image set
/// (the host's runner logs the failed run); 0 on success.
class LiverDetectionAlgorithm : public Algorithm {
public:
    /// The input is not owned and must outlive the algorithm.
    explicit LiverDetectionAlgorithm(SharedImageSet* input);
    ~LiverDetectionAlgorithm() override;

    /// True for exactly one item, a CT or MR volume.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The liver label map of the last run that got a probability map, once.
    OwningDataList takeOutput() override;

    Parameter<std::string> lowModelConfigFile{"lowModelConfigFile", std::string(), this};
    Parameter<std::string> highModelConfigFile{"highModelConfigFile", std::string(), this};

private:
    SharedImageSet* m_input;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
