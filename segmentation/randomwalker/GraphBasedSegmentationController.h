#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"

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
/// of it: the runs keep what their contour covers (`GraphBasedSegmentation::keepWhatTheContourCovers`).
/// The map keeps the marker of the panel's runs while the panel is open; where a later run or
/// "Clear" (the focused frame) takes it out, what it covered comes back. Files of the map hold what
/// the marker covers in its place (`removeMarks`), and so does every frame of the map when the panel
/// goes. A 255 of the map's own stays. GUI thread only.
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
    /// The contour marker of the panel's runs replaced by what it covers in a copy of its label map.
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
};

}  // namespace Kalvenor
