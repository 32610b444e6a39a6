#pragma once

#include <Eigen/Core>
#include <QPointer>
#include <QWidget>
#include <future>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "fiducials/FiducialExtractionAlgorithm.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/input/InteractiveObject.h"

class QListWidgetItem;
class Ui_FiducialExtractionWidget;

namespace Kalvenor {

class GlCircle;
class GlPoint;
class GlPointCloud;
class InteractiveView;
class Manipulator;
class PointBasedAnnotationManipulator;
class PointCloud;
class SharedImageSet;
class ViewGroup;

/// The panel of `FiducialExtractionAlgorithm`: the detection settings, a run on a worker thread
/// behind a cancellable progress dialog (with a click for the seed point unless the detection is
/// global), and the numbered list of detected fiducials. Each listed fiducial is drawn as a circle in
/// the display's view group; all centres together form one point cloud in the view group and the
/// first 3D view. The list can be deleted from, reordered, sorted, highlighted, centred on, exported
/// to a point-list file or as point annotations, and extended from a point-list file.
///
/// Every fiducial has an id that only grows (kept in each list item under role `kIdRole`); the maps
/// and the point cloud are keyed by it. Centres are world coordinates (millimetres).
///
/// GUI thread only. During a run the worker thread owns the algorithm; the panel touches it only
/// through `abort()` and reads its results once the worker has finished. Every dialog goes through
/// `GUI::Dialogs`.
class FiducialExtractionController : public QWidget, public AlgorithmController {
    Q_OBJECT
public:
    /// Item data role of a list item's fiducial id.
    static constexpr int kIdRole = Qt::UserRole + 1;

    /// Copies the algorithm's settings into the form; the views are joined by `init()`.
    explicit FiducialExtractionController(FiducialExtractionAlgorithm* algorithm);
    /// Ends a seed wait or a run first (a run is aborted and waited for), then takes every object
    /// the panel added out of every view.
    ~FiducialExtractionController() override;

    /// The Delete key in the fiducial list deletes the selected fiducials.
    bool eventFilter(QObject* watched, QEvent* event) override;

    /// Joins the display's first 3D view and first view group with the point cloud.
    void init() override;
    /// Takes the results of a run over (see `compute()`): on the GUI thread only, and once per run.
    void onAlgorithmOutputChanged() override;
    /// Shows the fiducials while the selection holds any of the algorithm's input data.
    void onSelectedDataChanged(DataList const& selection) override;

    /// Lists one fiducial: a new id, a list item "Fiducial #<row>", a circle in the view group and a
    /// point of the point cloud. The display is not updated; callers do it once.
    void addFiducial(FiducialExtractionAlgorithm::Fiducial const& fiducial);
    /// Removes every fiducial; the id counter goes on.
    void clear();

    // State, for tests and the host.
    Ui_FiducialExtractionWidget* form() const { return ui; }
    FiducialExtractionAlgorithm* fiducialAlgorithm() const { return extraction; }
    std::map<int, Eigen::Vector3d> const& centers() const { return fiducialCenters; }
    /// The circle object of a fiducial id, or null.
    Interactive<GlCircle, Manipulator>* circleObject(int id) const;
    Interactive<GlPointCloud, Manipulator>* cloudObject() const { return pointCloudObject; }
    PointCloud const* cloud() const { return pointCloud; }
    int nextId() const { return nextFiducialId; }
    /// Whether a run waits for the seed click; the picker then lies in the view group.
    bool waitingForSeed() const { return m_seedPicker != nullptr; }
    Interactive<GlPoint, PointBasedAnnotationManipulator>* seedPicker() const;
    /// Whether a run is under way (seed wait or worker).
    bool running() const { return m_running; }

public slots:
    /// Runs the detection with the form's settings on the slice shown in the first slice view;
    /// during a seed wait the same button ends the wait instead.
    void compute();
    void onClearFiducials();
    void onSortFiducials();
    void onExportFiducialsToFile();
    void onExportFiducialsAsLabels();
    void onImportFiducialsFromFile();
    void onDeleteFiducials();
    void onFiducialSelectionChanged();
    void onCenterOnFiducial(QListWidgetItem* item);
    void onMoveFiducialsDown();
    void onMoveFiducialsUp();

private:
    class SeedPicker;
    class EscapeWatcher;

    /// The form's detection settings (read at the start of a run).
    struct RunSettings;
    RunSettings readForm() const;
    void writeSettings(RunSettings const& settings, int slice, Eigen::Vector3d const& point);
    /// The seed the user clicks into a slice view; nothing when the wait was ended without one
    /// (Escape, the cancel button, finishing the placement without a point, or the panel closing).
    std::optional<Eigen::Vector3d> waitForSeed();
    void endSeedWait();
    /// Runs the algorithm on a worker thread until it finishes, aborting it when the progress
    /// dialog is cancelled. False when the panel was destroyed meanwhile (nothing may be touched).
    bool runOnWorker();
    /// Whether no run is on the worker thread.
    bool runFinished() const;
    /// Disables the form for the seed wait (the compute button turns into its cancel button), or
    /// restores it.
    void setFormLockedForSeed(bool locked);

    /// The algorithm's input data: what it was created on by the factory, or its own input list.
    DataList inputData() const;
    /// The algorithm's volume among its input data (kind 2, any modality), or null.
    SharedImageSet* inputImage() const;
    /// The list items to export: the selected ones in row order, else all.
    std::vector<QListWidgetItem*> exportedItems() const;
    /// The first and the last row of the selected block; nothing when no item is selected.
    std::optional<std::pair<int, int>> selectedRows() const;
    void relabelRows();
    void rebuildPointCloud();
    void removeFromViews(InteractiveObject* object);
    void updateDisplay();
    /// Shows a warning through the installed dialogs and logs it (level 4).
    void reportError(QString const& title, QString const& text);

    Ui_FiducialExtractionWidget* ui;
    FiducialExtractionAlgorithm* extraction;
    // Guarded: the host may take its views down before it closes the panel.
    QPointer<InteractiveView> view3D;
    QPointer<ViewGroup> viewGroup;
    std::map<int, Eigen::Vector3d> fiducialCenters;
    std::map<int, Interactive<GlCircle, Manipulator>*> fiducialCircles;
    Interactive<GlPointCloud, Manipulator>* pointCloudObject = nullptr;
    PointCloud* pointCloud;
    int nextFiducialId = 0;

    bool m_running = false;
    /// Whether the fiducials are shown (they follow the data selection).
    bool m_visible = true;
    SeedPicker* m_seedPicker = nullptr;
    bool m_seedWaitCancelled = false;
    /// Widgets of the form disabled for the seed wait, to be enabled again after it.
    std::vector<QPointer<QWidget>> m_lockedWidgets;
    /// The compute button's text, while it reads "Cancel".
    QString m_computeText;
    /// The run on its worker thread (no run: not valid).
    std::future<void> m_run;
};

}  // namespace Kalvenor
