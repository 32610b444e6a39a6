#pragma once

#include <QWidget>

#include "host/gui/controllers/AlgorithmController.h"

namespace Kalvenor {

class IntAdjusterWidget;
class LabelMapIsolineRenderer;

/// The panel of `LabelMapIsolineRenderer`: shows the outlines in the display's 2D and slice views
/// that show the label map, and offers the line thickness (1 to 6 screen pixels). Without a display
/// the panel stays empty. Closing the panel takes the outlines out of every 2D and slice view.
class LabelMapIsolineRendererController : public QWidget, public AlgorithmController {
public:
    /// Keeps the algorithm without owning it; builds nothing until `init`.
    explicit LabelMapIsolineRendererController(LabelMapIsolineRenderer* algorithm);
    ~LabelMapIsolineRendererController() override;

    void init() override;

    /// The thickness control; null before `init` or without a display.
    IntAdjusterWidget* thicknessAdjuster() const { return m_thickness; }

private:
    LabelMapIsolineRenderer* m_algorithm;
    IntAdjusterWidget* m_thickness = nullptr;
};

}  // namespace Kalvenor
