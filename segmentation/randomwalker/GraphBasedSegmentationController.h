#pragma once

#include <QWidget>

#include "host/gui/controllers/AlgorithmController.h"

class Ui_GraphBasedSegmentationController;

namespace Kalvenor {

class GraphBasedSegmentation;

/// The panel of `GraphBasedSegmentation`: solver, iterations, adaptiveness, crop, pyramid levels and
/// superpixel settings; "Compute" runs the segmentation on the seeds painted into the label map,
/// "Clear" removes the contour marker, "Set As Label" burns the result in, "Probabilities" adds the
/// probability map to the data model, and "Extract Annotation" adds the result as contours (2D
/// images) or a mesh (volumes) to the annotations of the image. GUI thread only.
class GraphBasedSegmentationController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    explicit GraphBasedSegmentationController(GraphBasedSegmentation* algorithm);
    ~GraphBasedSegmentationController() override;

    /// Wires the widgets, selects the algorithm's image in the host and sets the superpixel
    /// widgets' state.
    void init() override;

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

    Ui_GraphBasedSegmentationController* m_form;
    GraphBasedSegmentation* m_algorithm;
};

}  // namespace Kalvenor
