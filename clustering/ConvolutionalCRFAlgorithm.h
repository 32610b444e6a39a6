#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;

/// Refines per-voxel label scores of an image with a dense conditional random field solved by
/// mean-field iterations ("Seg.ConvolutionalCRF"). The pairwise term is a convolution over a window
/// of (2 radius + 1) cells per axis on a grid coarsened by "downsampling", each affinity mixing a
/// spatial term (distance in coarse cells) with an appearance term (distance between the coarse
/// feature vectors of the image, converted to float and normalised to zero mean and unit deviation;
/// pixels that are not finite take no part in the mean and the deviation and get the mean).
///
/// Inputs, with as many frames each: the image, and the label scores: a label map (one class index
/// per voxel, unsigned 8-bit; modality LABEL or an unsigned 8-bit image), a single-channel float
/// probability of one foreground class, or a float set with one score channel per class. Scores on
/// another grid are resampled onto the image's. Output: the label map of the most probable class
/// ("outputMode" 0; unsigned 8-bit, modality LABEL) or the class probabilities (1; float, one
/// channel per class), frame by frame with the image's per-frame matrices.
///
/// The iterations of a frame end after "maxNumIter" of them, once fewer than "convergenceThreshold"
/// percent of the voxels changed their distribution (overlap below 0.95), or once an iteration left
/// every probability as it was, bit for bit (every later one would too), whatever the threshold.
///
/// Status: 2 from the start of a run until it succeeds (invalid settings, a multi-channel label map,
/// label scores of another pixel type or frame count, a window whose kernel would exceed 2^30
/// floats, memory running out), 1000 after a cancellation through the progress (the frames finished
/// before stay in the probability output), 0 on success. Every refusal is logged at level 4 in
/// "ConvolutionalCRFAlgorithm"; the inputs never change. Runs on the calling thread with OpenMP
/// loops inside. Progress: "Frame processing" (a step a frame) and "Inner Iteration" (a step an
/// iteration); the kernel and the messages of an iteration report their step again as they go, so
/// that a run on the window's thread lets the events through meanwhile. A cancellation is acted on
/// at the start of an iteration.
class ConvolutionalCRFAlgorithm : public Algorithm {
public:
    enum OutputMode : int { Labelmap = 0, Probability = 1 };

    /// Keeps both inputs (not owned); the image must not be null. A volume image starts with
    /// "radius" 3.
    ConvolutionalCRFAlgorithm(SharedImageSet const* image, SharedImageSet const* labelScores);
    ~ConvolutionalCRFAlgorithm() override;

    /// Two image sets with the same dimension and frame count, the second of modality LABEL or none.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Replaces both inputs; nothing else is checked or reset.
    void setInput(SharedImageSet const* image, SharedImageSet const* labelScores);

    /// Reads all thirteen parameters, whatever "showAdvancedControls" holds.
    void configure(Properties const* properties) override;
    /// Writes the six basic parameters, and the seven advanced ones when "showAdvancedControls".
    void configuration(Properties* properties) const override;

    void compute() override;
    /// The probabilities when "outputMode" is 1, else the label map; the other output stays. Empty
    /// when that output was not made or was taken already.
    OwningDataList takeOutput() override;

    /// The unary scores of `labelScores` on the grid of the working image of the current run: one
    /// float frame per label-score frame with one channel per class. Null, after a level-4 log line,
    /// for label scores the algorithm cannot use.
    std::unique_ptr<SharedImageSet> extractUnary(SharedImageSet const* labelScores);

    /// The unary scores and the working image of the last run (null before one).
    std::shared_ptr<SharedImageSet const> unaryScores() const { return m_unary; }
    std::shared_ptr<SharedImageSet const> workingImage() const { return m_workingImage; }

    // Basic parameters.
    Parameter<int> radius{"radius", 5};
    Parameter<int> downsampling{"downsampling", 2};
    Parameter<float> adaptiveness{"adaptiveness", 0.5f};
    Parameter<float> smoothWeight{"smoothWeight", 0.05f};
    Parameter<OutputMode> outputMode{"outputMode", Labelmap};
    Parameter<bool> showAdvancedControls{"showAdvancedControls", false};
    // Advanced parameters.
    Parameter<float> appearanceSigma{"appearanceSigma", 0.25f};
    Parameter<float> smoothnessSigma{"smoothnessSigma", 1.0f};
    Parameter<int> maxNumIter{"maxNumIter", 10};
    Parameter<float> convergenceThreshold{"convergenceThreshold", 0.001f};
    /// Triples "i, j, v" setting the compatibility of classes i and j (default: 1 between different
    /// classes, 0 within one). The key is spelled so.
    Parameter<std::string> labelCompatibilites{"labelCompatibilites", std::string()};
    Parameter<float> negativeLabelScore{"negativeLabelScore", -1.0f};
    Parameter<float> positiveLabelScore{"positiveLabelScore", 1.0f};

private:
    /// Logs at level 4 and leaves the status at 2; returns false for the caller to hand on.
    bool refuse(std::string const& message);
    bool settingsAreValid();
    bool makeWorkingImage();
    /// Both working sets have one float frame of the working grid per image frame.
    bool inputsFitTogether();
    /// Fills the probability output frame by frame; returns the run's status so far (0 to go on).
    int infer();
    bool makeLabelMap();

    SharedImageSet const* m_image;
    SharedImageSet const* m_labelScores;
    std::shared_ptr<SharedImageSet> m_workingImage;
    std::shared_ptr<SharedImageSet> m_unary;
    std::unique_ptr<SharedImageSet> m_probabilities;
    std::unique_ptr<SharedImageSet> m_labelMap;
    std::vector<ParameterBase*> m_basic;
    std::vector<ParameterBase*> m_advanced;
};

}  // namespace Kalvenor
