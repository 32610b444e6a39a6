#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/algorithm/Algorithm.h"
#include "host/imageproc/LabelStatistics.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// The algorithm behind the labeling tool ("Seg.Labeling"): it holds the image to label, the label
/// map given with it (or, once the panel exported one, that one) and an optional map from label
/// names to values for the panel, and reports per-label intensity statistics of a label frame.
/// It computes nothing itself: its panel does the interactive work. Its status is never set.
///
/// A label map stored with an intensity shift or scale is rewritten to plain label values on
/// construction: stored value v becomes the nearest integer of v / scale - shift (its low 8 bits).
class LabelingAlgorithm : public Algorithm {
public:
    /// The image and label map are not owned; the name map is (null: labels are numbers).
    LabelingAlgorithm(SharedImageSet& image, SharedImageSet* labels,
                      std::map<std::string, int>* labelNames = nullptr);
    ~LabelingAlgorithm() override;

    /// One image with at least one frame, or an image and a label map (in this order) with as many
    /// frames, the label map of modality LABEL with unsigned 8-bit frames of its image frames' size.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override {}

    /// Statistics of a label frame over the image's focused frame. With `rows` null, logged as
    /// info lines (a summary, then one line per label); otherwise one row per label appended to
    /// the (empty) vector: size in mm² (2D) or mm³ (volume), mean, deviation, minimum, maximum and
    /// mean / deviation. Nothing happens for a null frame, frames without memory copies, a label
    /// frame that is not unsigned 8-bit or not of the image frame's size.
    void statistics(SharedImage* labelFrame, std::vector<std::vector<double>>* rows) const;
    /// The reporting half of `statistics`: the entries of `map` with labels above 0, in the map's
    /// order, over the geometry of `imageFrame` (which must have a memory copy).
    static void reportStatistics(LabelStatisticsMap const& map, SharedImage const& imageFrame,
                                 std::vector<std::vector<double>>* rows);

    /// Appends an item to the input list (the panel's exported label map, so that the host
    /// closes the tool with it).
    void addInput(Data* data);
    /// Takes an item out of the input list again.
    void removeInput(Data const* data);

    SharedImageSet* image;
    /// The label map given with the image, or the one the panel exported; may be null.
    SharedImageSet* labels;
    std::unique_ptr<std::map<std::string, int>> labelNames;
    bool hasLabelNames;
};

}  // namespace Kalvenor
