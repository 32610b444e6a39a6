#pragma once

#include <Eigen/Core>
#include <QWidget>
#include <memory>
#include <vector>

#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/input/TypedViewObject.h"

class Ui_LabelingWidget;

namespace Kalvenor {

class Data;
class GlCircle;
class GlLabelRenderer;
class InteractiveView;
class LabelingAlgorithm;
class LabelingManipulator;
class SharedImage;
class SharedImageSet;

/// The panel of the labeling tool: paints label values into a label map over the image's 2D view
/// (one slice per frame) or its three slice views (volumes) with a brush or a flood fill, with a
/// one-step undo, and clears, fills unlabelled pixels, exports the label map as data, logs
/// per-label statistics and refines the current label frame along image edges (image matting).
///
/// The label map is the algorithm's when one was given, else an all-zero one the panel makes and
/// owns; its focused frame follows the image's. A label renderer draws it while the algorithm's
/// data is selected. While a tool is active, a view object carrying the circle indicator and the
/// stroke handler (`LabelingManipulator`) sits in every view; "Stop" takes it out but keeps it, so
/// that "Undo" still works.
///
/// Every button and setting is a plain method that tests and other panels may call; the form only
/// forwards to them. GUI thread only; starting a tool needs the GL context (the painter's
/// programs).
class LabelingController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    using ToolViewObject = GUI::TypedViewObject<GlCircle, LabelingManipulator>;

    explicit LabelingController(LabelingAlgorithm* algorithm);
    ~LabelingController() override;

    void init() override;
    void onAlgorithmParametersChanged() override;
    void onAlgorithmOutputChanged() override;
    void onSelectedDataChanged(DataList const& selection) override;
    /// The label map the panel made itself (the image was opened alone) while it holds labels and
    /// "Export as Data" has not handed it to the data model.
    std::vector<SharedImageSet*> unsavedLabelMaps() override;

    /// Selects a label value (for other panels): sets the label spin box and always hands `value`
    /// to `onSetLabel`, also when the spin box showed it already.
    void setLabelIndex(int value);
    /// The label chosen in the form: the spin box's value, or with label names the value of the
    /// chosen name (the spin box's value when the name has none).
    int currentLabel() const;
    /// The focused frame of the label map, which every operation edits.
    SharedImage* labelImage() const { return m_currentLabelFrame.get(); }

    Ui_LabelingWidget* form() const { return m_ui.get(); }
    LabelingAlgorithm* labelingAlgorithm() const { return m_algorithm; }
    SharedImageSet* labelMap() const { return m_labelMap; }
    GlLabelRenderer* renderer() const { return m_renderer.get(); }
    std::vector<InteractiveView*> const& views() const { return m_views; }
    /// The tool in use, null before the first start.
    ToolViewObject* viewObject() const { return m_viewObject.get(); }
    LabelingManipulator* manipulator() const;
    GlCircle* indicator() const;
    /// The label set handed out by "Export as Data", or null.
    Data* exportedLabels() const { return m_exportedLabels; }
    /// The colour of the indicator for the current label: the renderer's colour of the label
    /// (labels above 255 take label 255's), magenta for 0 and below.
    Eigen::Vector3d indicatorColor() const;

public slots:
    void onStartLabeling();
    void onStopLabeling();
    void onFloodFill();
    void onUndo();
    void onClear();
    void onFill();
    void onCopy();
    void onStatistics();
    void onRefine();
    void onSetLabel(int value);
    void onSetSize(int value);
    void onSetTransparency(int value);
    void onSetAdaptiveness(int value);
    void onToggleAvoidOtherLabels(bool checked);
    void onShowRefineOptions();
    /// Follows the image's focused frame with the label map, the edited frame and the overlay.
    void selectionChanged();
    /// Closes the panel when the exported label set is deleted (once the deletion is over).
    void dataDeleted(Data const* data);

private:
    /// Replaces the tool: the old view object leaves the views and is deleted (with its snapshot).
    void installTool(std::unique_ptr<ToolViewObject> tool);
    void removeToolFromViews();
    /// Lets the window bring Edit > Undo up to date: the tool's undo snapshot came or went, or the
    /// tool entered or left the views.
    void tellUndoChanged();
    /// Lets a background fill of the tool end before the memory copies are edited here.
    void finishToolFills();
    void repaint();

    std::unique_ptr<Ui_LabelingWidget> m_ui;
    LabelingAlgorithm* m_algorithm;
    std::shared_ptr<SharedImage> m_currentLabelFrame;
    SharedImageSet* m_labelMap = nullptr;
    std::unique_ptr<SharedImageSet> m_ownLabelMap;
    std::vector<InteractiveView*> m_views;
    std::unique_ptr<GlLabelRenderer> m_renderer;
    std::unique_ptr<ToolViewObject> m_viewObject;
    Data* m_exportedLabels = nullptr;
    /// An export made without a main window has no data model to own it; the panel keeps it.
    std::unique_ptr<SharedImageSet> m_unplacedExport;
    bool m_hasLabelNames = false;
};

}  // namespace Kalvenor
