#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor {

class PointCloud;
class SharedImageSet;

/// Extracts the patient's body outline, the skin surface, from a CT or MR volume: a label map in
/// which the body, with its enclosed air cavities filled, carries label 1 named "Skin", and on
/// request a point cloud of sub-voxel surface points.
///
/// The body is the largest connected region brighter than the threshold ("threshold" in the image's
/// original intensity units; when empty, -400 for CT and two thirds of the mean stored value for MR),
/// closed morphologically ("closingKernelSize" voxels). Background regions are filled when they are
/// enclosed: they touch no border plane of the two image axes other than the one closest to world z
/// (the exempt axis: a scan cut through the body leaves the airways open to its first and last slice).
/// "padding" works on a copy larger by "paddingSize" voxels along each axis (not along z for a single
/// slice); "resampleSpacing" above 0 works on a copy coarsened to that spacing (millimetres), whose
/// result is resampled back onto the input's grid and refined along the image's edges by image
/// matting ("mattingKernelSize" pixels). The label map has one frame, on the grid and pose of the
/// input's focused frame, which alone is segmented.
///
/// `refineSubvoxel` (run last with "applySubvoxelRefinement") puts the label map's sub-voxel edges
/// into a point cloud "Subvoxel Segmentation": points in the centred image frame of the input's
/// focused frame (millimetres), placed in the world with the input's pose.
///
/// Runs on the calling thread (the GUI thread under a panel); the host operations may use their own
/// threads inside. Status: 1 from the start of a run, 0 on success; 2 for a refused setting, 3 for an
/// input without a usable focused frame. Every failure is logged at level 4 once: by the host step
/// that failed (which a refusal for want of memory counts as such, the status staying 1), or by this
/// algorithm for a failure of its own.
class SkinSegmentationAlgorithm : public Algorithm {
public:
    /// Works on `image`, which it does not own and which must outlive it.
    explicit SkinSegmentationAlgorithm(SharedImageSet const& image);
    ~SkinSegmentationAlgorithm() override;

    /// True for a list of exactly one volume (one frame of several slices) of modality CT or MR;
    /// with a non-null `algorithm`, creates the algorithm on it there.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The label map (when there is one) and then the point cloud (when there is one); both slots
    /// are empty afterwards.
    OwningDataList takeOutput() override;

    /// Replaces the point cloud by the sub-voxel edge points of the label map; does nothing while
    /// there is no label map.
    void refineSubvoxel();

    Parameter<std::optional<double>> threshold{"threshold", std::nullopt, this, withoutDefault};
    Parameter<double> resampleSpacing{"resampleSpacing", 0.0, this};
    Parameter<bool> padding{"padding", false, this};
    Parameter<int> paddingSize{"paddingSize", 2, this};
    Parameter<ImageProcessing::PaddingMode> paddingMode{"paddingMode", ImageProcessing::PadWithEdge, this};
    Parameter<int> closingKernelSize{"closingKernelSize", 3, this};
    Parameter<int> mattingKernelSize{"mattingKernelSize", 11, this};
    Parameter<bool> applySubvoxelRefinement{"applySubvoxelRefinement", false, this};
    Parameter<double> subvoxelRefinementContrast{"subvoxelRefinementContrast", 0.1, this};

private:
    /// Status 3 and a log line when the input has no focused frame with a memory copy.
    bool checkInput();
    /// Status 2 and a log line naming the key and its bound for a setting that would only cost work
    /// or memory without changing the result.
    bool checkSettings();
    /// The threshold in original intensity units.
    double chosenThreshold() const;
    /// Every input frame padded, with the input's poses and focus; null (logged) when a frame could
    /// not be padded.
    std::unique_ptr<SharedImageSet> createPaddedSet();
    /// The working set coarsened to "resampleSpacing"; null when that changes nothing or fails.
    std::unique_ptr<SharedImageSet> createResampledSet(SharedImageSet const& working) const;
    /// The largest region above `threshold` of the working set's focused frame becomes the label
    /// map, on the working frame's pose.
    bool segmentBody(SharedImageSet const& working, double threshold);
    void closeBody();
    /// Sets the enclosed background regions of the label map to 1.
    bool fillEnclosedCavities(SharedImageSet const& working);
    /// Resamples the label map onto the input's grid and refines it by image matting.
    bool returnToInputGrid();
    /// Cuts the label map back to the input's focused frame.
    bool removePadding();
    void nameSkinLabel();
    /// Ends a run: logs `message`, keeps the status at 1 and, with `dropLabelMap`, empties the
    /// label-map slot so that no half-made label map is handed out.
    bool fail(std::string const& message, bool dropLabelMap);
    /// Ends a run after a host step that failed: as `fail`, but without a line of its own, the host
    /// step having logged why (memory running out, a refusal for want of memory); a line here would
    /// only guess at the reason.
    bool stop(bool dropLabelMap);

    SharedImageSet const* m_input;
    std::unique_ptr<SharedImageSet> m_labelMap;
    std::unique_ptr<PointCloud> m_pointCloud;
};

}  // namespace Kalvenor
