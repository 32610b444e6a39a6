#pragma once

#include <Eigen/Core>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/data/image/SetChangeMark.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/TypedViewObject.h"

class QPushButton;
class QTabBar;
class Ui_InteractiveSegmentationController;

namespace Kalvenor {

class Data;
class FrameUndo;
class GlCircle;
class GlLabelRenderer;
class GlLine;
class GlPolyLine;
class InteractiveSegmentationAlgorithm;
class InteractiveView;
class LabelingManipulator;
class Manipulator;
class Properties;
class SectionWidget;
class SharedImage;
class SharedImageSet;

/// The panel of the interactive segmentation workflow (random walker or seeded watershed): the
/// user paints inside seeds (the focused frame's object label L) and outside seeds (L + 1) into
/// the label map with a brush, or has them made from a drawn contour or diameter, an existing
/// segmentation or a model prediction; runs the segmentation, accepts the result into the label
/// map (burnt in as L and L + 1), goes on with the next object (L + 1), and exports the label map
/// or the result as annotations. A collapsible group shows size and intensity statistics of the
/// object or of its background.
///
/// The label map is the algorithm's when one was given, else an all-zero one the panel makes and
/// hands to the algorithm, which owns it from then on. Its focused frame (the seed frame) follows
/// the image's. The seed brush is a view object carrying the circle indicator and a
/// `LabelingManipulator`; it is built at the first start and kept until the panel goes, so that
/// its undo snapshot and settings carry over.
///
/// Object labels stay at most 253 (252 for the watershed variant, whose engine keeps 254 for
/// itself): "Accept && Segment New Object" is disabled at the limit, so the outside label never
/// becomes the contour marker 255.
///
/// The contour marker is the panel's drawing, not a label of the map. On a given label map the runs
/// keep what their contour covers (`GraphBasedSegmentation::keepWhatTheContourCovers`): the map
/// keeps the marker of the panel's runs while the panel is open (the runs and the views work with
/// it), and where a later run takes it out, what it covered comes back. Files of the map hold what
/// the marker covers in its place (`removeMarks`), and so does every frame of the map when the panel
/// goes. A 255 of the map's own stays. The panel's own label map keeps no such record.
///
/// GUI thread only; starting the brush needs the GL context (the painter's programs).
class InteractiveSegmentationController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    using BrushViewObject = GUI::TypedViewObject<GlCircle, LabelingManipulator>;

    explicit InteractiveSegmentationController(InteractiveSegmentationAlgorithm* algorithm);
    ~InteractiveSegmentationController() override;

    /// What a key press of the window does (see `GUI::WindowKeys`): the space key swaps the paint
    /// modes while the brush paints the object or the background; false for other keys, or when
    /// the key has no meaning now.
    bool handleKey(int key);
    void init() override;
    void onAlgorithmParametersChanged() override;
    void onAlgorithmOutputChanged() override;
    void onSelectedDataChanged(DataList const& selection) override;
    /// Edit > Undo: does what the panel's Undo does while it is enabled (the brush's last stroke
    /// taken back, also after a run, when the brush is out of the views); else takes back the last
    /// accepted result, while the label frame has not changed since. An accept drops the brush's
    /// snapshot, which is older than it.
    bool undo() override;
    bool canUndo() const override;
    /// The label map the panel made itself (the image was opened alone) while it holds seeds or
    /// accepted labels that "Export Label Map" has not handed to the data model as they are now.
    std::vector<SharedImageSet*> unsavedLabelMaps() override;
    /// The map without the contour marker 255 of a run's result, as "Export as Label Map" writes it.
    std::unique_ptr<SharedImageSet> labelMapToSave(SharedImageSet const& labelMap) override;
    /// Whether `labelMap` is the panel's label map and a run has drawn its contour into it.
    bool holdsMarksIn(SharedImageSet const& labelMap) const override;
    /// The contour marker of the panel's runs replaced by what it covers in a copy of its label map.
    void removeMarks(SharedImageSet const& labelMap, SharedImageSet& copy) const override;
    /// Reads "adaptiveness", "pyramidMinLevel", "predictionModel", "predictionInMargin" and
    /// "predictionOutMargin"; a missing key leaves its widget as it is.
    void configure(Properties const* properties);
    /// Writes "adaptiveness" and "pyramidMinLevel".
    void configuration(Properties* properties) const;

    /// Follows the image's focused frame with the label map, the seed frame and the overlay.
    void selectionChanged();
    /// Replaces a deleted label map by a new all-zero one (the seeds are gone).
    void dataDeleted(Data const* data);

    /// Activates the brush: 1 paints L, 2 paints L + 1, any other mode erases.
    void startDrawing(int mode);
    /// Deactivates the brush; `prepare` also prepares the algorithm and refreshes the memory
    /// estimate, `updateStatistics` lets the statistics follow changed seeds.
    void stopDrawing(bool updateStatistics, bool prepare);
    void setIcons();

    void resetStats();
    bool statsVisible() const;
    /// The superpixel count of the slider for the focused image frame.
    std::uint32_t getSuperpixelsSetting() const;
    /// The export resolution of the slider in millimetres.
    double getExportResolutionSetting() const;
    int exportResolution() const;
    void setExportResolution(int value);
    int exportSmoothness() const;
    void setExportSmoothness(int value);

    void cleanLabels();
    void setAllowMultipleLabels(bool allow);

    /// The memory estimate as shown: "N/A" for 0, else "~" with the number and B, KB, MB or GB.
    static QString memoryText(std::uint64_t bytes);
    /// A size in mm² (`volume` false) or mm³, as shown: in cm² or cm³ above 10000.
    static QString sizeText(double size, bool volume);
    /// Rounds half away from zero to two decimals, as the statistics show their values.
    static double twoDecimals(double value);
    /// The export resolution in millimetres for a slider value and a mean spacing.
    static double exportResolutionFor(int sliderValue, double meanSpacing);
    /// The superpixel count for `pixels` values and a slider value (0 to 100).
    static std::uint32_t superpixelCountFor(std::uint64_t pixels, int sliderValue);
    /// The highest object label the algorithm can segment: 253, or 252 for the watershed variant.
    int maxObjectLabel() const;
    /// The object label L of the focused frame.
    int objectLabel() const;

    Ui_InteractiveSegmentationController* form() const { return m_ui.get(); }
    InteractiveSegmentationAlgorithm* segmentationAlgorithm() const { return m_algorithm; }
    SharedImageSet* labelMap() const { return m_labelMap; }
    SharedImage* seedFrame() const { return m_seedFrame.get(); }
    GlLabelRenderer* renderer() const { return m_renderer.get(); }
    std::vector<InteractiveView*> const& views() const { return m_views; }
    QTabBar* tabBar() const { return m_tabBar; }
    SectionWidget* sections() const { return m_sections; }
    int drawMode() const { return m_drawMode; }
    bool labelsModified() const { return m_labelsModified; }
    bool labelMapGiven() const { return m_labelMapGiven; }
    bool allowMultipleLabels() const { return m_allowMultipleLabels; }
    BrushViewObject* brush() const { return m_brush.get(); }
    LabelingManipulator* manipulator() const;
    GlCircle* indicator() const;
    InteractiveObject* contourAnnotation() const { return m_contour; }
    InteractiveObject* diagonalAnnotation() const { return m_diagonal; }

public slots:
    void onRunSeg(bool stopDraw = true);
    void onAcceptSeg(bool convertLabels = true);
    void onAcceptSegAndContinue();
    void onDrawIn();
    void onDrawOut();
    void onDrawErase();
    void onRemoveContour();
    void onDrawContour();
    void onConvertContour();
    void onUndo();
    void onClear();
    void onSetSize(int size);
    void onSetTransparency(int val);
    void onSetBrushAdaptiveness(int val);
    void onToggleAvoidOtherLabels(bool flag);
    void onExportLabelMap();
    void onExportAnnotation();
    void onChangeStats();
    void updateStats();
    void onAdaptivenessChange(int value);
    void onSmoothnessChange(int value);
    void onMemoryEstimationChange();
    void onSuperpixelsChange(int value);
    void onResolutionChange(int value);
    void onRandomForestSelect();
    void onInitFromPrediction();
    void onInitFromSegmentation();
    /// Seeds from the mesh (volumes) or the polyline or spline annotation (images) named `name`;
    /// the first one of that name is used, none changes nothing.
    void initFromSegmentation(QString const& name);

private:
    /// Accepts the last run; true when a result was burnt in (or, without `convertLabels`, when
    /// the result stands as it is), false when nothing was accepted or the user ran again. With
    /// `nextObject` a burn-in moves on to the next object (`moveToTheNextObject`) in the same undo
    /// step.
    bool acceptSegmentation(bool convertLabels, bool nextObject = false);
    /// The accept's burn-in as one undo step (with the move to the next object for `nextObject`);
    /// false, nothing changed and no step kept, when the algorithm has no result to burn in.
    bool burnInTheResult(bool nextObject);
    /// "Accept && Segment New Object" after the burn-in: the background seeds L + 1 of the seed
    /// frame become free and the frame's object label becomes L + 1 (not past `maxObjectLabel`).
    void moveToTheNextObject();
    /// Whether the seed frame (`count` values) holds the contour marker of the run whose result
    /// the algorithm holds.
    bool holdsTheLastRunsContour(unsigned char const* values, std::uint64_t count) const;
    /// A new all-zero label map for the image, handed to the algorithm, which owns it.
    void createLabelMap();
    void setAcceptButtonsVisible(bool visible);
    /// The mode buttons: switches the brush to `mode`, or off when it is in that mode already.
    void toggleDrawMode(int mode, QPushButton* button);
    /// Enables "Accept && Segment New Object" only while the next object label is in range.
    void updateContinueButton();
    /// Hands the algorithm to the application once control is back in the event loop; dropped
    /// when the panel is gone by then.
    void handOverAlgorithm();
    void repaint();
    /// Whether the focused image frame has more than one slice.
    bool isVolume() const;
    void removeAnnotation(InteractiveObject*& annotation);
    /// The seeds of a closed polyline or spline and a band width, written into the seed frame.
    void convertContour(std::vector<Eigen::Vector3d> const& points, double bandWidth);
    /// Whether a slot is called from inside the "Updating..." phase of `stopDrawing`.
    bool busy() const { return m_busy; }

    std::unique_ptr<Ui_InteractiveSegmentationController> m_ui;
    InteractiveSegmentationAlgorithm* m_algorithm;
    std::unique_ptr<GlLabelRenderer> m_renderer;
    std::shared_ptr<SharedImage> m_seedFrame;
    SharedImageSet* m_labelMap = nullptr;
    /// The label frame as it was before the last accept; forgotten with the label map.
    std::unique_ptr<FrameUndo> m_acceptUndo;
    /// What the last accept changed besides the frame, which Undo gives back with it, so that the
    /// result can be accepted again as it was: the frame's object label ("Accept && Segment New
    /// Object" moves it on), the accept buttons, and the algorithm's label snapshot that the burn-in
    /// replaced (a new run crops, and a new accept decides, as if the accept had never been).
    struct AcceptedStep {
        int frame = -1;
        int objectLabel = 1;
        bool buttonsShown = false;
        std::unique_ptr<SharedImageSet> snapshot;
    };
    std::optional<AcceptedStep> m_acceptedStep;
    /// The panel's own label map as "Export Label Map" last handed a copy of it to the data model.
    SetChangeMark m_exported;
    /// A replacement label map made after the deletion of a given one: the algorithm does not
    /// delete label maps handed to an object that was created with one, so the panel keeps it.
    std::unique_ptr<SharedImageSet> m_replacementLabelMap;
    std::vector<InteractiveView*> m_views;
    std::unique_ptr<BrushViewObject> m_brush;
    InteractiveObject* m_contour = nullptr;
    InteractiveObject* m_diagonal = nullptr;
    QTabBar* m_tabBar = nullptr;
    SectionWidget* m_sections = nullptr;
    int m_drawMode = -1;
    bool m_labelMapGiven = false;
    bool m_labelsModified = false;
    bool m_allowMultipleLabels = true;
    bool m_busy = false;
    /// The algorithm was made without a label map, so it owns the label maps handed to it.
    bool m_algorithmOwnsLabelMaps = false;
    bool m_predictTabShown = false;
    /// Hands the keys of the panel's window to `handleKey`.
    std::unique_ptr<QObject> m_keys;
};

}  // namespace Kalvenor
