#pragma once

#include <QWidget>

#include "host/gui/controllers/AlgorithmController.h"

class QCheckBox;

namespace Kalvenor {
class DoubleAdjusterWidget;
class Properties;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;
class StructuresView;
class StructuresViewAlgorithm;
class StructuresViewRenderer;
class StructuresViewWidget;

/// The panel of the structures view: the structures table, the drawing settings (outline thickness,
/// fill opacity, mesh mode), hiding the structures' label maps from the data list, and handing a
/// structure (or a new label map) to the labeling tool. GUI thread only.
class StructuresViewAlgorithmController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    explicit StructuresViewAlgorithmController(StructuresViewAlgorithm* algorithm);
    ~StructuresViewAlgorithmController() override;

    void init() override;
    void configure(Properties const* properties);
    void configuration(Properties* properties) const;

    StructuresView* view() const;
    StructuresViewRenderer* renderer() const { return m_renderer; }
    StructuresViewWidget* tableWidget() const { return m_tableWidget; }
    DoubleAdjusterWidget* thicknessAdjuster() const { return m_thicknessAdjuster; }
    DoubleAdjusterWidget* opacityAdjuster() const { return m_opacityAdjuster; }
    QCheckBox* hideCheckBox() const { return m_hideCheckBox; }
    QCheckBox* meshCheckBox() const { return m_meshCheckBox; }

    bool hidesLabelMapsInDataModel() const { return m_hideLabelMaps; }
    void setHideLabelMapsInDataModel(bool hide);
    /// Sets the four setting widgets from the state without emitting their signals.
    void updateGUI();
    /// Hides or shows the view's label maps in the data list; other hidden data stays hidden.
    void updateFilterModel();
    /// Opens the labeling tool on the selected data, with the structure's label map and its label
    /// selected when a structure is given.
    void triggerSegmentationAlgo(Structure* structure);

private:
    StructuresViewAlgorithm* m_algorithm;
    StructuresViewRenderer* m_renderer = nullptr;
    StructuresViewWidget* m_tableWidget = nullptr;
    DoubleAdjusterWidget* m_thicknessAdjuster = nullptr;
    DoubleAdjusterWidget* m_opacityAdjuster = nullptr;
    QCheckBox* m_hideCheckBox = nullptr;
    QCheckBox* m_meshCheckBox = nullptr;
    bool m_hideLabelMaps = true;
    /// Expires with the panel, so that updates posted to the event loop can tell it is gone.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace Kalvenor::Seg
