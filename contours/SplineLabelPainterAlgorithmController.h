#pragma once

#include "host/gui/controllers/DefaultAlgorithmController.h"

namespace Kalvenor {

class SplineLabelPainterAlgorithm;

/// The host's generated panel for the spline label painter; before computing it takes the spline
/// from the first spline annotation the user drew on the algorithm's input image.
class SplineLabelPainterAlgorithmController : public DefaultAlgorithmController {
    Q_OBJECT
public:
    explicit SplineLabelPainterAlgorithmController(SplineLabelPainterAlgorithm* algorithm);
    ~SplineLabelPainterAlgorithmController() override;

public slots:
    /// Takes the spline of the input's first spline annotation (the algorithm keeps its spline when
    /// there is none), then computes as the host panel does.
    void onCompute() override;

private:
    SplineLabelPainterAlgorithm* m_algorithm;
};

}  // namespace Kalvenor
