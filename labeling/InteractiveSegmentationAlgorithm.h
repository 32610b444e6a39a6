#pragma once

#include <Eigen/Core>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/progress/Progress.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"

namespace Kalvenor {

class LabelingAlgorithm;
class Mesh;
class SharedImage;
class SharedImageSet;

/// The algorithm behind the interactive segmentation workflow: the random walker of
/// `GraphBasedSegmentation` with the solver settings fixed for interactive use (BiCGStab, tolerance
/// 1e-5, 1000 iterations in 2D and 500 in 3D, auto-crop), runs serialised by a mutex, per-label
/// statistics through an owned `LabelingAlgorithm`, and the seed initialisers that turn a
/// prediction, a mesh, a drawn contour or a drawn diameter into inside (L) and outside (L + 1) seeds
/// of the focused frame's object label L.
///
/// Ownership: the image set is never owned, nor is a label set given to the constructor. An object
/// constructed without one owns the label set current at its destruction (the panel hands in its
/// own with `setLabels`) and deletes it then.
///
/// Status of `compute`: untouched without a label set; 0 after a run; 1 when the seed frame has no
/// free pixel (the inverted seed frame then stands in as the probability); 2 when the focused label
/// frame is not an unsigned 8-bit memory image; the failures of the base run otherwise.
/// Everything runs on the caller's (GUI) thread; the parallel loops end before a call returns.
class InteractiveSegmentationAlgorithm : public GraphBasedSegmentation {
public:
    /// `labels` and `prior` may be null. Prepares once when a label set is given.
    InteractiveSegmentationAlgorithm(SharedImageSet& image, SharedImageSet* labels, SharedImageSet* prior);
    ~InteractiveSegmentationAlgorithm() override;

    /// One image set with at least one frame, or an image set and a label map of as many frames,
    /// each label frame unsigned 8-bit, one channel, compatible with its image frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    SharedImageSet* image() const { return m_image; }
    SharedImageSet* labels() const { return m_labels; }
    /// Makes `labels` the label set of this object and of its labeling algorithm; nothing is
    /// prepared or checked.
    void setLabels(SharedImageSet* labels);

    /// Brings the focused image and label frames' memory copies up to date, then prepares the run.
    /// Does nothing without image or label set.
    void prepareForComputation() override;
    void compute() override;

    /// Burns the last result into the whole focused label frame (`convertToLabels(true)`); false,
    /// nothing changed, when there is no result to burn in.
    bool acceptSegmentation();
    /// Whether the last `compute` found no free pixel: its result is the seed frame standing in, and
    /// there is nothing to accept. A run that failed or was cancelled ends at a status of its own
    /// (1 among them) but leaves the earlier result, which can still be accepted.
    bool foundNoFreePixel() const { return m_foundNoFreePixel; }
    /// Per-label rows of `LabelingAlgorithm::statistics` for a label frame; empty for null.
    std::vector<std::vector<double>> getStatistics(SharedImage* labelFrame);
    /// Whether the host knows the machine-learning model algorithm "ML.MachineLearningModel".
    bool isPredictionAvailable() const;

    /// Seeds from the model prediction of the focused image frame: the connected regions of
    /// channel 0 above `threshold`, eroded by `inMargin` pixels (inside seeds) and dilated by
    /// `outMargin` pixels (outside seeds beyond), margins in pixels of the label frame. The model
    /// configuration is the file at `configPath`. False, frame untouched, without label set, model
    /// or prediction, and when the seeds cannot be written (see the narrow band conversion).
    bool initFromPrediction(std::string const& configPath, int inMargin, int outMargin, float threshold);
    /// Seeds from the inside of a mesh (closed on a copy first when it has holes), with a free band
    /// about `bandWidth` (world units) wide along the surface. False, frame untouched, for a null
    /// mesh, without label set, when the mesh gives no solid or the seeds cannot be written.
    bool initFromSegmentation(Mesh* mesh, double bandWidth);
    /// Writes the seeds of a binary map (non-zero inside, any grid and pose) into the focused label
    /// frame: inside seeds where the map eroded by `inMargin` is set, outside seeds where the map
    /// dilated by `outMargin` is not, within the dilated map's box grown by one pixel; margins in
    /// pixels of the map. Objects accepted earlier (values other than 0, L, L + 1 and 255) stay.
    /// True when the frame was written (a map empty after dilation clears it); false, frame
    /// untouched, when a morphology or the resampling onto the label grid fails or the label frame
    /// cannot take seeds (logged).
    bool convertBinaryMapToNarrowBandLabels(SharedImageSet* binaryMap, int inMargin, int outMargin,
                                            Progress::Task* task);

    /// Seeds from a closed contour (world points) in a 2D label frame: L inside the contour farther
    /// than half of `bandWidth` (world units) from it, L + 1 outside as far, a free band between.
    /// True when the seeds were written; false, frame untouched, for unusable input and when the
    /// working buffers cannot be had (logged).
    bool convertContourToLabels2D(std::vector<Eigen::Vector3d> const& points, SharedImage* labelFrame,
                                  double bandWidth);
    /// Seeds from a diameter (two world points) in a 3D label frame: a spindle of L along the line
    /// and L + 1 in the box beyond the sphere the line spans, the rest free.
    void convertDiameterToLabels3D(std::vector<Eigen::Vector3d> const& points, SharedImage* labelFrame);

protected:
    /// The test of `createCompatible`: the image set and the label set (null when there is none).
    static bool compatibleInput(DataList const& data, SharedImageSet*& image, SharedImageSet*& labels);
    /// The largest object label the seed writers accept; the watershed variant keeps 253 free for
    /// the outside label since its engine treats 254 as its own mark.
    virtual int maxObjectLabel() const { return 253; }
    /// The label frame a seed writer may change: unsigned 8-bit, one channel, the focused image
    /// frame's size, with the focused frame's object label in range; logs and returns null
    /// otherwise.
    TypedImage<unsigned char>* seedFrame(SharedImage* labelFrame, int dimension, char const* caller) const;
    /// Set by the run that found no free pixel, cleared as every run of either variant starts.
    bool m_foundNoFreePixel = false;

private:
    bool m_labelsGiven;
    std::unique_ptr<LabelingAlgorithm> m_labeling;
    std::mutex m_runMutex;
};

}  // namespace Kalvenor
