#pragma once

#include <QWidget>

#include "host/gui/controllers/AlgorithmController.h"

class Ui_CenterlineExtractionController;

namespace Kalvenor {

class CenterlineExtractionAlgorithm;

/// The panel of the centreline extraction: the algorithm's settings in a small form, the initial
/// points taken from the first point-based annotation with at least two points on the algorithm's
/// image (or, after asking, a new "Centerline Initialization" polyline for the user to draw), and
/// the results shown by compute mode: the centreline as a green spline annotation "Centerline" on
/// the image, the speed image as "Probability Map" and the arrival times as "Action Map". The
/// settings reach the algorithm only when Compute is pressed. A failed run is reported in a
/// warning instead of results. GUI thread only.
class CenterlineExtractionController : public QWidget, public AlgorithmController {
    Q_OBJECT

public:
    explicit CenterlineExtractionController(CenterlineExtractionAlgorithm* algorithm);
    ~CenterlineExtractionController() override;

    /// Connects Compute, hands the window's progress sink to the algorithm and shows its settings.
    void init() override;
    void onAlgorithmOutputChanged() override;

    void setParametersToAlgorithm();
    void setParametersFromAlgorithm();

    Ui_CenterlineExtractionController* form() const { return m_ui; }

public slots:
    void onCompute();

private:
    Ui_CenterlineExtractionController* m_ui;
    CenterlineExtractionAlgorithm* m_algorithm;
};

}  // namespace Kalvenor
