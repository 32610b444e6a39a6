#pragma once

#include <Eigen/Core>
#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class MemImage;
class SharedImage;
class SharedImageSet;

/// Basic operations on every frame of an image set, chosen by "mode":
/// - 1 resampling to the spacing of `setResampling` (linear interpolation; centre and pose kept);
/// - 4 range threshold (`setRangeThresholdParams`): an unsigned 8-bit image holding 1 where the
///   original value lies in the closed interval ["lowerThreshold", "upperThreshold"] (outside it
///   when "insideInterval" is false) and 0 elsewhere;
/// - 6 crop (`setCropParams`): pixels removed at the low and high end of each axis, each frame's
///   pose adjusted so that every kept pixel stays where it was in the world;
/// - 10 unsigned 8-bit copy: stored values rounded and saturated to 0..255.
/// With "createNew" the results form a new set (settings, modality and components of the input;
/// modality LABEL for the threshold) handed out by `takeOutput`; otherwise they replace the frames'
/// pixels in place, keeping each frame's memory image object where the pixel type stays.
///
/// Status: 0 success, 3 no input, 2 an unknown mode or settings that do not fit a frame, 1 a failed
/// operation; on failure nothing changes and there is no output.
class BasicImageProcessing : public Algorithm {
public:
    enum Mode : int { Resample = 1, RangeThreshold = 4, Crop = 6, UnsignedByteCopy = 10 };

    explicit BasicImageProcessing(SharedImageSet* input);
    ~BasicImageProcessing() override;

    /// True for a list holding exactly one image set with at least one frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void setMode(int mode) { this->mode.setValue(mode); }
    void setCreateNew(bool createNew) { this->createNew.setValue(createNew); }
    void setRangeThresholdParams(bool insideInterval, double lowerThreshold, double upperThreshold);
    /// Target spacing in millimetres per axis.
    void setResampling(double x, double y, double z) { m_targetSpacing = {x, y, z}; }
    /// Pixels removed at the low and at the high end of each axis.
    void setCropParams(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> mode{"mode", 0, this};
    Parameter<bool> createNew{"createNew", true, this};
    Parameter<bool> insideInterval{"insideInterval", true, this};
    Parameter<double> lowerThreshold{"lowerThreshold", 0.0, this};
    Parameter<double> upperThreshold{"upperThreshold", 1.0, this};

private:
    /// The result for one frame, or null after setting the status.
    std::unique_ptr<MemImage> processFrame(SharedImage& frame);
    bool checkSettings();

    SharedImageSet* m_input = nullptr;
    Eigen::Vector3d m_targetSpacing = Eigen::Vector3d::Zero();
    Eigen::Vector3i m_cropLower = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_cropUpper = Eigen::Vector3i::Zero();
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
