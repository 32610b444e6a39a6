#pragma once

#include <Eigen/Core>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class MemImage;
class SharedImageSet;

/// Grey-level morphology on every frame of an image set: dilation takes the maximum, erosion the
/// minimum over a structuring element of radius "Operation Size" pixels along each axis of the frame
/// (not along z for a 2D frame). On a binary label map this is binary morphology: dilation grows the
/// non-zero region, erosion shrinks it; other label values are taken as grey levels. Pixels beyond the
/// border take no part, so a region touching the border neither grows from outside nor erodes there.
/// Sizes add up: dilating by 2 and then by 3 equals dilating by 5 with the city-block element, and
/// nearly so with the ball.
///
/// With "In Place" the results replace the frames' pixels; otherwise `takeOutput` hands out a new
/// set (settings, modality, components and poses of the input). The processor is always used; the
/// GPU-related settings are kept for callers that set them and change nothing.
///
/// Status: 0 success (size 0 copies), 3 no input, 2 an unknown mode or element or a negative size,
/// 1 a failed operation; on failure nothing changes and there is no output.
class MorphologicalOperationsAlgorithm : public Algorithm {
public:
    enum OperationMode : int { Dilation = 0, Erosion = 1, Opening = 2, Closing = 3 };
    /// Shape of the structuring element.
    enum Distance : int {
        Euclidean = 0,  ///< a ball: offsets d with |d| <= size + 0.5 (ITK's ball)
        CityBlock = 1,  ///< a diamond: offsets d with |dx| + |dy| + |dz| <= size
    };

    explicit MorphologicalOperationsAlgorithm(SharedImageSet& set);
    explicit MorphologicalOperationsAlgorithm(SharedImageSet* set);
    ~MorphologicalOperationsAlgorithm() override;

    /// True for a list holding exactly one image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// The largest operation size that still changes the result on a frame of `dimensions` pixels
    /// with the element `distance`: an element that size already reaches from any pixel to every
    /// other, so larger sizes give the same result. Larger sizes are run at this one.
    static int largestEffectiveSize(Eigen::Vector3i const& dimensions, int distance);

    /// An `OperationMode` value.
    void setOpMode(int mode) { operationMode.setValue(mode); }
    void setOpSize(int size) { operationSize.setValue(size); }
    /// A `Distance` value.
    void setDistance(int distance) { this->distance.setValue(distance); }
    void setInPlace(bool inPlace) { this->inPlace.setValue(inPlace); }
    void setUseCPU(bool useCpu) { m_useCpu = useCpu; }
    void setAvoidGlDriverTimeout(bool avoid) { m_avoidGlDriverTimeout = avoid; }
    bool useCPU() const { return m_useCpu; }
    bool avoidGlDriverTimeout() const { return m_avoidGlDriverTimeout; }

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> operationMode{"Operation Mode", Dilation, this};
    Parameter<int> operationSize{"Operation Size", 1, this};
    Parameter<int> distance{"Distance", Euclidean, this};
    Parameter<bool> inPlace{"In Place", false, this};

private:
    std::unique_ptr<MemImage> processFrame(MemImage const& image) const;

    SharedImageSet* m_set = nullptr;
    bool m_useCpu = true;
    bool m_avoidGlDriverTimeout = false;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
