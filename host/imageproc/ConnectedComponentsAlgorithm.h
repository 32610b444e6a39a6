#pragma once

#include <cstdint>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Labels the connected regions of every frame of an image set: pixels whose value (channel 0, stored
/// units) is above "Threshold" form regions joined over faces ("Connectivity" 4 or 6) or also over
/// edges and corners (8 or 26). Regions smaller than "Minimum Component Size" pixels are dropped, the
/// "Number of Components" largest of the others are kept (all when 0), and each kept region carries
/// its rank by size: 1 for the largest. The output, handed out by `takeOutput`, is a new label map
/// (modality LABEL) on the input's grid, unsigned 16-bit with "16 bit precision" and unsigned 8-bit
/// without it (then at most 255 regions are kept, the smaller ones dropped with a warning).
///
/// Status: 0 success, 3 no input, 2 invalid settings, 1 a failed labelling; on failure there is no
/// output.
class ConnectedComponentsAlgorithm : public Algorithm {
public:
    explicit ConnectedComponentsAlgorithm(SharedImageSet* input);
    ~ConnectedComponentsAlgorithm() override;

    /// True for a list holding exactly one image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void setNumberOfComponents(int count) { numberOfComponents.setValue(count); }
    void setMinimumComponentSize(std::uint32_t pixels) {
        minimumComponentSize.setValue(std::int64_t(pixels));
    }
    void setUse16BitPrecision(bool use16Bit) { use16BitPrecision.setValue(use16Bit); }
    void setConnectivity(int connectivity) { this->connectivity.setValue(connectivity); }
    void setThreshold(float threshold) { this->threshold.setValue(threshold); }

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> numberOfComponents{"Number of Components", 0, this};
    Parameter<bool> use16BitPrecision{"16 bit precision", true, this};
    Parameter<int> connectivity{"Connectivity", 6, this};
    Parameter<float> threshold{"Threshold", 0.0f, this};
    Parameter<std::int64_t> minimumComponentSize{"Minimum Component Size", 0, this};

private:
    SharedImageSet* m_input = nullptr;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
