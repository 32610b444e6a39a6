#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "contours/Contour.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/gui/annotations/AnnotationOutputInterface.h"

namespace Kalvenor {

class InteractiveObject;
class SharedImageSet;
template <typename T>
class TypedImage;

/// Turns the labels of a label map into contours ("Seg.LabelMapToContours"): for every frame of a
/// range and every requested label value it traces the label's outlines, approximates each by a
/// closed spline and files the result as a `Seg::Contour` in the label map's
/// `Seg::ContoursStorageComponent`. On request it also makes one closed spline annotation per
/// contour, works on a copy of the label map, and rewrites the processed frames from the stored
/// contours ("reapplySegmentation").
///
/// Contour points are world coordinates (see `Seg::Contour`): the outline is traced in the frame's
/// centred image coordinates and placed by the frame's pose.
///
/// Rewriting a frame keeps labels that no stored contour of that frame covers, and each frame is
/// rasterised in its own layout and pose.
///
/// Status: 0 success; 2 without label values, or with a frame range outside the label map or frames
/// that are not unsigned 8-bit; 1 when no contour could be made or the names do not match the values;
/// 1000 when the run was cancelled (contours and frames done so far stay).
class LabelMapToContoursAlgorithm : public Algorithm, public AnnotationOutputInterface {
public:
    explicit LabelMapToContoursAlgorithm(SharedImageSet* labelMap);
    ~LabelMapToContoursAlgorithm() override;

    /// Exactly one item: a label map (modality LABEL) that is a 2D image or a 2D image sequence.
    static bool createCompatible(DataList const& data, Algorithm** a);

    void compute() override;
    /// The new label map of the last run with "createNewImage", once.
    OwningDataList takeOutput() override;
    std::vector<std::unique_ptr<InteractiveObject>> outputAnnotations() override;
    /// The contours filed by every run since the last call. They stay owned by the storage component
    /// and remain valid when it changes.
    std::vector<std::shared_ptr<Seg::Contour>> takeContours();

    /// The contours of the frames first..last of `labelMap` for the label values (0 skipped).
    std::vector<Seg::Contour> createContoursFromLabelMap(SharedImageSet const& labelMap,
                                                         std::pair<int, int> frames,
                                                         std::vector<unsigned char> const& labelValues);
    /// Writes the contours into `frameImage`, frame `frame` of `labelMap`: a pixel covered by contours
    /// takes the largest of their label values; other pixels keep their value. False, with the frame
    /// unchanged and an error log, when a contour cannot be drawn.
    static bool mergeContoursAndApply(std::vector<Seg::Contour const*> const& contours,
                                      TypedImage<unsigned char>& frameImage, SharedImageSet& labelMap,
                                      int frame = -1);

    Parameter<int> skipFactor{"skipFactor", 1, this};
    Parameter<std::vector<unsigned char>> labelValues{"labelValues", {1}, this};
    Parameter<std::vector<std::string>> labelNames{"labelNames", {"New contour"}, this};
    Parameter<int> framesBegin{"framesBegin", -1, this};
    Parameter<int> framesEnd{"framesEnd", -1, this};
    Parameter<bool> reapplySegmentation{"reapplySegmentation", true, this};
    Parameter<bool> createNewImage{"createNewImage", false, this};
    Parameter<bool> refine{"refine", true, this};
    Parameter<bool> annotationMode{"annotationMode", false, this};

private:
    std::pair<int, int> frameRange() const;
    /// Whether every frame of the range exists and holds unsigned 8-bit values covering its size.
    bool framesReadable(SharedImageSet const& labelMap, std::pair<int, int> frames) const;
    void addAnnotation(Seg::Contour const& contour);
    /// Rewrites the frames of the range from the stored contours; false when cancelled (noted in
    /// `m_canceled`) or when a contour cannot be drawn.
    bool reapply(SharedImageSet& target, std::pair<int, int> frames);
    bool wasCanceled() const;

    SharedImageSet* m_labelMap;
    std::vector<std::shared_ptr<Seg::Contour>> m_addedContours;
    std::unique_ptr<SharedImageSet> m_outputImage;
    std::vector<std::unique_ptr<InteractiveObject>> m_annotations;
    bool m_canceled = false;
};

}  // namespace Kalvenor
