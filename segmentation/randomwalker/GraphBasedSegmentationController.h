#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"
#include "segmentation/randomwalker/RunContourMarker.h"

class Ui_GraphBasedSegmentationController;

namespace Kalvenor {

class GlLabelRenderer;
class GraphBasedSegmentation;
class InteractiveView;
class SharedImage;

/// The panel of `GraphBasedSegmentation`: solver, iterations, adaptiveness, crop, pyramid levels and
/// superpixel settings; "Compute" runs the segmentation on the seeds painted into the label map,
/// "Clear" removes the contour marker, "Set As Label" burns the result in, "Probabilities" adds the
/// probability map to the data model, and "Extract Annotation" adds the result as contours (2D
/// images) or a mesh (volumes) to the annotations of the image.
///
/// The panel selects the image alone, so the host no longer draws the label map; the panel draws
/// the label frame that runs work on (the one of the image's focused frame) itself, over the 2-D
/// view of a 2-D image or the three slice views of a volume, while the algorithm's data is
/// selected. Seeds, the contour of a run and a burnt-in result thus stay in sight.
///
/// The label map is one of the data list, and the contour marker is the runs' drawing, not a label
/// of it: the map keeps the marker of the panel's runs while the panel is open ("Clear" takes it out
/// of the focused frame as before), is written to files without it (`removeMarks`), and loses it in
/// every frame when the panel goes, seeds and burnt-in labels staying. A 255 the map held before the
/// panel's first run stays. GUI thread only.
class GraphBasedSegmentationController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    explicit GraphBasedSegmentationController(GraphBasedSegmentation* algorithm);
    ~GraphBasedSegmentationController() override;

    /// Wires the widgets, places the label renderer in the views, selects the algorithm's image in
    /// the host and sets the superpixel widgets' state.
    void init() override;
    /// The renderer is in the views exactly while some of the algorithm's data is selected.
    void onSelectedDataChanged(DataList const& selection) override;
    /// Whether `labelMap` is the algorithm's label map and a run has drawn its contour into it.
    bool holdsMarksIn(SharedImageSet const& labelMap) const override;
    /// The contour marker of the panel's runs turned into 0 in a copy of its label map, except where
    /// the map held 255 before the first run.
    void removeMarks(SharedImageSet const& labelMap, SharedImageSet& copy) const override;

    /// The views the label frame is drawn in, and its renderer.
    std::vector<InteractiveView*> const& views() const { return m_views; }
    GlLabelRenderer* labelRenderer() const { return m_renderer.get(); }

public slots:
    void onSetSolver(int index);
    void onCompute();
    void onClear();
    void onSetAsLabel();
    void onProbabilities();
    void onExtractAnnotation();
    void onSuperpixelsChecked();

private:
    void updateViews();
    /// The renderer draws the label frame of the image's focused frame.
    void followFocusedFrame();

    Ui_GraphBasedSegmentationController* m_form;
    GraphBasedSegmentation* m_algorithm;
    std::unique_ptr<GlLabelRenderer> m_renderer;
    /// Keeps the drawn label frame alive while the renderer points at it.
    std::shared_ptr<SharedImage> m_labelFrame;
    std::vector<InteractiveView*> m_views;
    /// The contour the runs drew into the label map, apart from the map's own 255s.
    RunContourMarker m_runMarker;
};

}  // namespace Kalvenor
