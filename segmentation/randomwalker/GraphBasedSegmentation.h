#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"
#include "segmentation/randomwalker/RunContourMarker.h"

namespace Kalvenor {

class GraphLaplacianAlgorithm;
class Mesh;
class Properties;
class SharedImage;
class SharedImageSet;

/// Seeded random-walker segmentation of one object in the focused frame of an image set.
///
/// Seeds live in the label set (unsigned 8-bit, one channel, the image's geometry): the frame's
/// object label L (one per frame, default 1) marks inside seeds, O = (L + 1) mod 256 outside seeds,
/// every other value is free; 255 is the contour marker that runs write. A run crops the frame to
/// the seeds' bounding box plus a 20% margin, clamps the crop to the image's display window, solves
/// the multi-level random walker on it (`GraphLaplacianAlgorithm`, pixel or superpixel graph),
/// maps the probability back onto the frame, marks the 0.5 contour with 255 in the label frame and,
/// with "Auto-Accept Segmentation", burns the result in (`convertToLabels`). Between runs it keeps
/// the inner solver when crop box and window stay, so that runs after seed edits are cheap.
///
/// On a label map the user gave, a panel has the runs keep what their contour covers
/// (`keepWhatTheContourCovers`): where a later run's contour pass or `clearResult` takes the marker
/// out, the value it covered comes back instead of 0, and a 255 of the map's own stays. Without it
/// (a label map of the panel's own, a run outside the window) the marker is cleared to 0.
///
/// Results: the probability set (one float frame on the label frame's grid, named "Probability"),
/// handed out by `probabilityImage` or copied by `takeOutput` ("Export Probability"); the burn-in
/// into the label map; and the object's surface mesh or contours (`extractSegmentation3D/2D`).
///
/// Status of `compute`: 0 with a result; 3 without image or label set or their frame; 2 when the
/// label frame does not match the image frame (pixel count, unsigned 8-bit single channel) or there
/// is no memory for the record of what the contour covers (checked before the solve); 1 when
/// the frame holds no seed or the solver gives no result; 1000 when a task of its progress was
/// cancelled during the solve (see `GraphLaplacianAlgorithm`). A failed or cancelled run changes no
/// result and logs why. Everything runs on the caller's thread (loops inside use OpenMP); callers must not
/// use one object from two threads.
class GraphBasedSegmentation : public Algorithm {
public:
    /// The sets are not owned; `image` must not be null, `labels` (needed for a run) and `prior` may
    /// be. Label frames stored with an intensity scale are rewritten to plain label values.
    GraphBasedSegmentation(SharedImageSet* image, SharedImageSet* labels, SharedImageSet* prior);
    ~GraphBasedSegmentation() override;

    /// Exactly an image set and a label map (unsigned 8-bit, one channel, the image's size).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// The keys "Solver ID", "Solver Iterations", "Adaptiveness", "Solver Tolerance", "Num Levels",
    /// "Min Level", "Prior Weight", "Export Probability", "Verbose", "Auto-Accept Segmentation".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// The superpixel graph's settings ("Superpixels Number", "Superpixels Adaptiveness") for runs
    /// with the superpixels flag; replaces the earlier ones.
    void setSuperpixelsConfiguration(Properties const* properties);

    /// The object label of a frame; 0 for a frame index out of range.
    int currentObjectLabel(int frame) const;
    /// Ignored for a frame index out of range.
    void setCurrentObjectLabel(int label, int frame);

    /// Removes the contour marker (255) from the focused label frame: every 255 becomes 0, or, while
    /// the runs keep what their contour covers, the marker gives back what it covers.
    void clearResult();
    /// Whether the runs keep a record of what their contour covers in the label map (see
    /// `RunContourMarker`); off by default. Switching it off forgets the record.
    void keepWhatTheContourCovers(bool keep);
    /// The record of what the contour covers; null while the runs keep none.
    RunContourMarker const* contourMarker() const { return m_contourMarker.get(); }
    /// Hands the probability set over; the algorithm has none until the next run.
    std::unique_ptr<SharedImageSet> probabilityImage();
    /// The inner solver's memory estimate for a pyramid level, in bytes; 0 before a preparation.
    std::size_t memoryEstimation(int level) const;
    /// A copy of the probability set when "Export Probability" is on and there is one.
    OwningDataList takeOutput() override;

    void compute() override;
    /// Crops, clamps and builds or keeps the inner solver (`compute` calls it first).
    virtual void prepareForComputation();

    /// Burns the last run's probabilities into the label frame that run worked on, within the crop
    /// box that run solved on (a preparation since, which may have moved the crop box, does not
    /// matter): L where the probability is at least 0.5, O elsewhere, except where the label
    /// snapshot of the previous burn-in holds another object's label. Only that box, unless
    /// `fullFrame`, which writes O or the snapshot's other labels outside it. Then takes a new
    /// snapshot. False, nothing changed, without a result or a label frame it fits (logged where a
    /// user can act on it).
    bool convertToLabels(bool fullFrame);
    /// The surface of the object (probability above 0.5) in world coordinates: coarsened by
    /// `smoothness` / 6 + 0.5 when that exceeds 1, closed at the image border with
    /// `closeAnnotation`, brought to `exportResolution` (0 or less: the x spacing) and smoothed once
    /// per 10 of `smoothness`. Null without a result or surface.
    std::unique_ptr<Mesh> extractSegmentation3D(double smoothness, double exportResolution,
                                                bool closeAnnotation);
    /// The object's closed contours in the first slice, in world coordinates, each sampled every
    /// `exportResolution` along a spline through the traced outline. Empty without a result.
    std::vector<std::vector<Eigen::Vector3d>> extractSegmentation2D(double smoothness,
                                                                    double exportResolution,
                                                                    bool closeAnnotation);

    // Run settings; panels write them directly before a run.
    int solverId = 4;
    int solverIterations = 200;
    double solverTolerance = 1e-5;
    bool autoCrop = true;
    double adaptiveness = 100.0;
    int numLevels = 4;
    int minLevel = 1;
    bool exportProbability = false;
    bool autoAcceptSegmentation = false;
    double priorWeight = 0.0;
    bool verbose = true;
    bool superpixels = false;

    // State, for panels and tests.
    SharedImageSet* imageSet() const { return m_image; }
    SharedImageSet* labelSet() const { return m_labels; }
    SharedImageSet const* probabilitySet() const { return m_probability.get(); }
    SharedImageSet const* labelSnapshot() const { return m_snapshot.get(); }
    /// Puts back the snapshot a burn-in replaced (null for none), when that burn-in is taken back:
    /// the next crop and burn-in then see the objects as they were before it.
    void restoreLabelSnapshot(std::unique_ptr<SharedImageSet> snapshot);
    GraphLaplacianAlgorithm* innerSolver() const { return m_solver.get(); }
    /// The crop box of the last preparation: what the next solve covers.
    Eigen::Vector3i const& cropOffset() const { return m_cropOffset; }
    Eigen::Vector3i const& cropSize() const { return m_cropSize; }
    /// The crop box of the run the probability set came from: where it holds that run's result.
    Eigen::Vector3i const& resultOffset() const { return m_resultOffset; }
    Eigen::Vector3i const& resultSize() const { return m_resultSize; }
    /// The frame the probability set belongs to; -1 before the first result.
    int resultFrame() const { return m_resultFrame; }
    std::shared_ptr<SharedImage> const& croppedImage() const { return m_croppedImage; }
    std::shared_ptr<SharedImage> const& croppedLabels() const { return m_croppedLabels; }
    double lastWindow() const { return m_lastWindow; }
    double lastLevel() const { return m_lastLevel; }

protected:
    /// What the last preparation found.
    enum class Preparation { None, Ready, NoInput, CountMismatch, BadLabels, NoSeeds };

    /// The frame index the run works on (the image set's focus).
    int focusedFrame() const;
    /// The inner solver's settings for a run on `frame`, from the run settings above.
    Properties solverSettings(int frame) const;

    SharedImageSet* m_image;
    SharedImageSet* m_labels;
    SharedImageSet* m_prior;
    std::unique_ptr<SharedImageSet> m_probability;
    std::unique_ptr<SharedImageSet> m_snapshot;
    std::vector<int> m_objectLabels;
    std::shared_ptr<SharedImage> m_croppedImage;
    std::shared_ptr<SharedImage> m_croppedLabels;
    std::shared_ptr<SharedImage> m_croppedPrior;  ///< kept while the inner solver reads it
    Eigen::Vector3i m_cropOffset = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_cropSize = Eigen::Vector3i::Zero();
    double const m_cropMarginRatio = 0.2;
    std::unique_ptr<GraphLaplacianAlgorithm> m_solver;
    double m_lastWindow = 0.0;
    double m_lastLevel = 0.0;
    std::unique_ptr<Properties> m_superpixelSettings;
    Preparation m_preparation = Preparation::None;
    int m_preparedFrame = -1;  ///< the frame of the last preparation
    int m_resultFrame = -1;    ///< the frame the probability set belongs to
    /// The crop box the probability set's run solved on. A later preparation moves the crop box
    /// (its contour may cover the seeds that bounded it), but not the result.
    Eigen::Vector3i m_resultOffset = Eigen::Vector3i::Zero();
    Eigen::Vector3i m_resultSize = Eigen::Vector3i::Zero();
    /// What the runs' contour covers in a label map the user gave; null for other maps.
    std::unique_ptr<RunContourMarker> m_contourMarker;

    /// Makes `probability` (the label frame's size, `frame`'s pose) the result of the run that the
    /// last preparation set up: it keeps that preparation's crop box and frame, which the burn-in
    /// reads.
    void keepResult(std::shared_ptr<Image> probability, int frame);
    /// The entries of frame `frame` (of `pixels` pixels) in the record of what the contour covers,
    /// for the contour pass: null in `entries` while the runs keep no record. False, logged, when the
    /// record has no room for the frame; the run then changes nothing.
    bool contourEntries(int frame, std::uint64_t pixels, RunContourMarker::Entry*& entries);
    /// Marks the 0.5 contour of `probability` (the label frame's size) inside the crop box with 255
    /// in `labels` and clears older markers there; true when the object reaches the frame's faces.
    /// With the frame's `covered` entries (see `contourEntries`) the pass records what it marks and
    /// gives back what the markers it clears covered; without, it clears them to 0.
    bool markContour(float const* probability, unsigned char* labels, Eigen::Vector3i const& size,
                     RunContourMarker::Entry* covered) const;

private:
    /// Frame `frame` of the label snapshot when it takes part: the snapshot has the label set's
    /// frame count and that frame is unsigned 8-bit with `elementCount` values; else null.
    TypedImage<unsigned char> const* snapshotFrame(int frame, std::uint64_t elementCount) const;
    /// The crop box of the seeds, or nothing when the whole frame is solved.
    bool findCropBox(int frame, Eigen::Vector3i& offset, Eigen::Vector3i& size);
    void clampToWindow(SharedImage& frame, double window, double level) const;
    void mapBack(SharedImage& result, SharedImage const& labelFrame, float* probability) const;
};

}  // namespace Kalvenor
