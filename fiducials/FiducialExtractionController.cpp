/*
 * Runs a fiducial detection from a Qt panel and keeps the resulting fiducials in step across a
 * list widget, a circle per fiducial and one point cloud. A run goes from the form through an
 * optional seed click into the algorithm, then to a worker thread, and comes back as z-sorted
 * results that are appended to the list. List items, centres and circles are tied together by an
 * integer id, so rows can move freely while the maps stay as they are. The seed wait and the
 * worker wait both process events inside the call, so other slots, or the panel's destruction, can
 * happen in the middle of a run; a running flag and guarded pointers to the panel deal with that.
 */
#include "fiducials/FiducialExtractionController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>

#include "fiducials/FiducialPointList.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/threading/ThreadPool.h"
#include "host/core/util/Timer.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/InteractiveAnnotation.h"
#include "host/gui/annotations/PointBasedAnnotationManipulator.h"
#include "host/gui/drawables/GlCircle.h"
#include "host/gui/drawables/GlPoint.h"
#include "host/gui/drawables/GlPointCloud.h"
#include "host/gui/input/Manipulator.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/views/ViewGroup.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/MainWindowBase.h"
#include "ui_FiducialExtractionWidget.h"

namespace Kalvenor {

namespace {

// Green marks the seed point and unselected circles; magenta marks selected circles and the point
// cloud.
Eigen::Vector3d const kGreen(0.0, 1.0, 0.0);
Eigen::Vector3d const kMagenta(1.0, 0.0, 1.0);

/// A double as a default output stream writes it (six significant digits).
std::string numberText(double value) {
    // Shortens as well as rounds: 5.0 becomes "5" and 12.3456789 becomes "12.3457", where
    // std::to_string would write six decimals.
    std::ostringstream text;
    text << value;
    return text.str();
}

/// The seed point of a run: a point that remembers whether the manipulator placed it. A new point
/// sits at the origin, so its position alone cannot tell.
class SeedPoint : public GlPoint {
public:
    // An empty list leaves the flag as it was, and nothing here sets it back to false, so a point
    // that was placed once counts as placed for the rest of its life.
    void setPoints(std::vector<Eigen::Vector3d> const& points) override {
        if (!points.empty()) placed = true;
        GlPoint::setPoints(points);
    }
    bool placed = false;
};

}  // namespace

/// The seed point with the manipulator that places it by a click into a slice view.
class FiducialExtractionController::SeedPicker
    : public Interactive<GlPoint, PointBasedAnnotationManipulator> {
public:
    // Delegates so that one SeedPoint can be handed to the base class, to the manipulator and to
    // m_point.
    SeedPicker() : SeedPicker(new SeedPoint) {}
    bool placed() const { return m_point->placed; }

private:
    // m_point keeps the derived type, because object() is used as a plain GlPoint and has no
    // placed flag. It is a second pointer to the same shape and is not deleted here.
    explicit SeedPicker(SeedPoint* point)
        : Interactive(point, new PointBasedAnnotationManipulator(point), true), m_point(point) {
        point->setColor(kGreen);
        // The host's manipulator places points only on editable shapes.
        point->setEditable(true);
        // Place mode has to be set before waitForSeed() starts to poll: its loop runs while the
        // mode is still Place and would otherwise end at once without a seed.
        manipulator()->setInteractionMode(PointBasedAnnotationManipulator::Place, false);
    }
    SeedPoint* m_point;
};

/// Sees every key press of the application while installed and reports Escape.
class FiducialExtractionController::EscapeWatcher : public QObject {
public:
    // The callback is called without a check, and an empty std::function would throw there, so
    // pass a real one.
    explicit EscapeWatcher(std::function<void()> onEscape) : m_onEscape(std::move(onEscape)) {
        // A filter on the application object sees key presses whichever widget or view has the
        // focus, so Escape works while the user is in a slice view.
        qApp->installEventFilter(this);
    }
    ~EscapeWatcher() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override {
        // The event type is tested first, since the cast to QKeyEvent is valid for key events
        // alone. Qt can pass one key press through here several times on its way from widget to
        // parent, so the callback must bear repeated calls; setting a flag does.
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            m_onEscape();
        // Returning false lets the key travel on, so the focused view still gets its Escape.
        return false;
    }

private:
    std::function<void()> m_onEscape;
};

// A snapshot of the form, taken before the seed wait and written to the algorithm after it. A
// cancelled wait therefore leaves the algorithm's settings untouched.
struct FiducialExtractionController::RunSettings {
    FiducialExtractionAlgorithm::Mode mode;
    int sliceStep;
    bool fixedDiameter;
    bool global;
    double roiSize;
    double diameter;
    double minCoverage;
    double scoreThreshold;
    bool sliceSphere;
    double minContrast;
};

// The point cloud data exists from here on, while its drawable is created in init(). Code that may
// run in between has to allow for a null pointCloudObject.
FiducialExtractionController::FiducialExtractionController(FiducialExtractionAlgorithm* algorithm)
    : QWidget(nullptr),
      AlgorithmController(algorithm),
      ui(new Ui_FiducialExtractionWidget),
      extraction(algorithm),
      pointCloud(new PointCloud(0, 0, "")) {
    ui->setupUi(this);
    // Index 0 stands for Mode3D and index 1 for the other mode; readForm() maps them back the same
    // way, so the order of the combo box entries must match both places.
    ui->comboBoxMode->setCurrentIndex(extraction->mode == FiducialExtractionAlgorithm::Mode3D ? 0 : 1);
    ui->spinBoxSliceStep->setValue(extraction->sliceStep);
    ui->doubleSpinBoxMinContrast->setValue(extraction->minContrast);
    ui->doubleSpinBoxROI->setValue(extraction->roiSize);
    ui->doubleSpinBoxDiameter->setValue(extraction->diameter);
    ui->checkBoxFixedDiameter->setChecked(extraction->fixedDiameter);
    ui->checkBoxGlobalDetection->setChecked(extraction->globalDetection);
    ui->doubleSpinBoxMinCoverage->setValue(extraction->minCoverage);
    ui->doubleSpinBoxScoreThreshold->setValue(extraction->scoreThreshold);
    ui->checkBoxDetectOnSlice->setChecked(extraction->sliceSphere);

    // These string-based connections are resolved by name at run time. Renaming a slot without
    // changing its string still compiles, but the button then does nothing apart from a warning
    // from Qt.
    connect(ui->pushButtonCompute, SIGNAL(clicked()), this, SLOT(compute()));
    connect(ui->pushButtonClearFiducials, SIGNAL(clicked()), this, SLOT(onClearFiducials()));
    connect(ui->pushButtonSortFiducials, SIGNAL(clicked()), this, SLOT(onSortFiducials()));
    connect(ui->pushButtonDeleteFiducials, SIGNAL(clicked()), this, SLOT(onDeleteFiducials()));
    connect(ui->pushButtonMoveFiducialsDown, SIGNAL(clicked()), this, SLOT(onMoveFiducialsDown()));
    connect(ui->pushButtonMoveFiducialsUp, SIGNAL(clicked()), this, SLOT(onMoveFiducialsUp()));
    connect(ui->pushButtonExportFiducialsToFile, SIGNAL(clicked()), this, SLOT(onExportFiducialsToFile()));
    connect(ui->pushButtonExportFiducialsAsLabels, SIGNAL(clicked()), this,
            SLOT(onExportFiducialsAsLabels()));
    connect(ui->pushButtonImportFiducialsFromFile, SIGNAL(clicked()), this,
            SLOT(onImportFiducialsFromFile()));
    connect(ui->listWidgetFiducials, SIGNAL(itemSelectionChanged()), this,
            SLOT(onFiducialSelectionChanged()));
    connect(ui->listWidgetFiducials, SIGNAL(itemDoubleClicked(QListWidgetItem*)), this,
            SLOT(onCenterOnFiducial(QListWidgetItem*)));
    // The filter sits on the list alone, so Delete pressed in a spin box of the form still edits
    // text and removes no fiducial.
    ui->listWidgetFiducials->installEventFilter(this);
}

FiducialExtractionController::~FiducialExtractionController() {
    // A run that is still on the stack below (its event processing destroyed the panel) finds the
    // panel gone and returns at once; the worker must not outlive the panel, since the host
    // destroys the algorithm right after it.
    if (m_seedPicker) endSeedWait();
    // The run clears an abort request when it starts, so the request is repeated until it ends.
    while (!runFinished()) {
        extraction->abort();
        Timer::sleep(5);
    }
    // Needs the list widget and the point cloud, so it has to run before ui and pointCloud are
    // deleted below.
    clear();
    if (pointCloudObject) {
        // The point cloud was given to the 3D view directly as well as to the view group.
        if (view3D) view3D->removeObject(pointCloudObject);
        removeFromViews(pointCloudObject);
        // The drawable was built on pointCloud, so it goes first and the data it draws after it.
        delete pointCloudObject;
    }
    delete pointCloud;
    // Frees the struct of widget pointers; the widgets are children of the panel and are destroyed
    // by the QWidget destructor.
    delete ui;
    updateDisplay();
}

bool FiducialExtractionController::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
        onDeleteFiducials();
        // Consumes the key, so the list widget doesn't handle it a second time.
        return true;
    }
    return false;
}

// Without a display both view pointers stay null. The cloud object is still created, and the later
// uses of the views test them first, so the list works without any drawing.
void FiducialExtractionController::init() {
    if (DisplayWidgetMulti* display = displayWidget()) {
        view3D = display->view3D(0);
        viewGroup = display->viewGroup(0);
    }
    // The drawable refers to the panel's own cloud, so later changes to pointCloud need no new
    // object. The panel keeps ownership and deletes the cloud in its destructor.
    auto* cloud = new GlPointCloud(pointCloud, false);
    cloud->setColor(kMagenta);
    // Applies a data selection that arrived before the cloud object existed.
    cloud->setVisible(m_visible);
    pointCloudObject = new Interactive<GlPointCloud, Manipulator>(cloud, nullptr, true);
    if (view3D) view3D->addObject(pointCloudObject);
    if (viewGroup) viewGroup->addObject(pointCloudObject);
    onAlgorithmParametersChanged();
}

Interactive<GlCircle, Manipulator>* FiducialExtractionController::circleObject(int id) const {
    auto const found = fiducialCircles.find(id);
    return found == fiducialCircles.end() ? nullptr : found->second;
}

Interactive<GlPoint, PointBasedAnnotationManipulator>* FiducialExtractionController::seedPicker() const {
    // The conversion to the base type needs the full definition of SeedPicker, which is private to
    // this source file. The result is null outside a seed wait.
    return m_seedPicker;
}

// ---------------------------------------------------------------------------------------------
// The list

void FiducialExtractionController::addFiducial(FiducialExtractionAlgorithm::Fiducial const& fiducial) {
    auto* circle = new GlCircle();
    circle->setEditable(false);
    circle->setLabelVisible(true);
    circle->setCenter(fiducial.center);
    // The axes put the circle in the world xy plane, whatever the orientation of the slice the
    // fiducial was found on.
    circle->setAxes(Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY());
    circle->setRadius(fiducial.radius);
    circle->setColor(kGreen);
    circle->setVisible(m_visible);
    auto* object = new Interactive<GlCircle, Manipulator>(circle, nullptr, true);
    // With no view group the fiducial is still listed and stored, just not drawn.
    if (viewGroup) viewGroup->addObject(object);

    // The id and the label number are independent. Three additions get the ids 0, 1 and 2; after
    // one of them is deleted, the next gets id 3 but the label "Fiducial #3", as two rows are
    // left.
    int const id = nextFiducialId;
    fiducialCenters.emplace(id, fiducial.center);
    fiducialCircles.emplace(id, object);
    // Appended, not rebuilt: adding n fiducials one by one stays linear in n.
    pointCloud->addPoint(fiducial.center);

    auto* item = new QListWidgetItem(tr("Fiducial #%1").arg(ui->listWidgetFiducials->count() + 1));
    // The id travels with the item, so moving or sorting rows needs no change to the maps.
    item->setData(kIdRole, id);
    ui->listWidgetFiducials->addItem(item);
    ++nextFiducialId;
}

void FiducialExtractionController::clear() {
    ui->listWidgetFiducials->clear();
    // Newest first: the views keep their objects in the order of adding, so each circle then
    // leaves from the end of their lists, and clearing n fiducials stays linear in n.
    for (auto it = fiducialCircles.rbegin(); it != fiducialCircles.rend(); ++it) {
        // Taken out of the view group before the delete, so that the group holds no pointer to a
        // dead object.
        removeFromViews(it->second);
        delete it->second;
    }
    fiducialCircles.clear();
    fiducialCenters.clear();
    pointCloud->clear();
}

void FiducialExtractionController::onClearFiducials() {
    clear();
    updateDisplay();
}

void FiducialExtractionController::onDeleteFiducials() {
    QListWidget* list = ui->listWidgetFiducials;
    // selectedItems() returns a list of its own, so deleting items inside the loop doesn't disturb
    // the iteration.
    for (QListWidgetItem* item : list->selectedItems()) {
        int const id = item->data(kIdRole).toInt();
        list->removeItemWidget(item);
        fiducialCenters.erase(id);
        if (auto const found = fiducialCircles.find(id); found != fiducialCircles.end()) {
            removeFromViews(found->second);
            delete found->second;
            fiducialCircles.erase(found);
        }
        // Deleting the item is what takes it out of the list widget. That may change the selection
        // and so run onFiducialSelectionChanged(); the circle is already erased by then, and
        // circleObject() gives null for its id.
        delete item;
    }
    // Done once after the loop, so the cost is one pass however many items were deleted.
    rebuildPointCloud();
    // Closes the gap in the numbers: after #2 of three is deleted, the old #3 becomes #2.
    relabelRows();
    updateDisplay();
}

std::optional<std::pair<int, int>> FiducialExtractionController::selectedRows() const {
    QListWidget* list = ui->listWidgetFiducials;
    QList<QListWidgetItem*> const selected = list->selectedItems();
    if (selected.isEmpty()) return std::nullopt;
    // The starting values are the far ends of the list, so the first selected item sets both. The
    // result is a span, and unselected rows inside it count too: with rows 1 and 3 selected it is
    // (1, 3).
    int first = list->count() - 1, last = 0;
    for (QListWidgetItem* item : selected) {
        first = std::min(first, list->row(item));
        last = std::max(last, list->row(item));
    }
    return std::make_pair(first, last);
}

// Moves the row above the block to just below it instead of moving the block, so the selected
// items are never taken out and stay selected. With A B C D and rows 2 to 3 selected, B is taken
// from row 1 and inserted at row 3, which gives A C D B.
void FiducialExtractionController::onMoveFiducialsUp() {
    std::optional<std::pair<int, int>> const rows = selectedRows();
    if (!rows || rows->first - 1 < 0) return;
    QListWidget* list = ui->listWidgetFiducials;
    // The take shifts the block up by one, so its old last row is now the position right behind
    // it. Label texts move with their items and are not renumbered here.
    list->insertItem(rows->second, list->takeItem(rows->first - 1));
}

// The mirror image of moving up: the row below the block is put in front of it. With A B C D and
// rows 0 to 1 selected, C is taken from row 2 and inserted at row 0, which gives C A B D.
void FiducialExtractionController::onMoveFiducialsDown() {
    std::optional<std::pair<int, int>> const rows = selectedRows();
    QListWidget* list = ui->listWidgetFiducials;
    if (!rows || rows->second + 1 >= list->count()) return;
    list->insertItem(rows->first, list->takeItem(rows->second + 1));
}

void FiducialExtractionController::onSortFiducials() {
    QListWidget* list = ui->listWidgetFiducials;
    std::vector<QListWidgetItem*> items;
    // Taking from the last row upwards keeps the remaining row numbers valid. takeItem() also
    // hands over ownership, so each item has to be inserted again below or it would leak.
    for (int row = list->count() - 1; row >= 0; --row) items.push_back(list->takeItem(row));
    auto zOf = [this](QListWidgetItem const* item) {
        auto const found = fiducialCenters.find(item->data(kIdRole).toInt());
        // An item without a stored centre gets the lowest possible key and ends up last.
        return found == fiducialCenters.end() ? -std::numeric_limits<double>::infinity() : found->second.z();
    };
    // Highest z comes first. The items were collected bottom up and the sort is stable, so equal
    // heights come out in reverse row order: z values 5, 7, 5 in rows 1 to 3 end as old row 2,
    // then 3, then 1.
    std::stable_sort(items.begin(), items.end(),
                     [&](QListWidgetItem const* a, QListWidgetItem const* b) { return zOf(a) > zOf(b); });
    for (std::size_t row = 0; row < items.size(); ++row) {
        list->insertItem(int(row), items[row]);
        items[row]->setText(tr("Fiducial #%1").arg(row + 1));
    }
    updateDisplay();
}

void FiducialExtractionController::onFiducialSelectionChanged() {
    QListWidget* list = ui->listWidgetFiducials;
    // With nothing selected the circles keep the colours of the last selection.
    if (list->selectedItems().isEmpty()) return;
    for (int row = 0; row < list->count(); ++row) {
        QListWidgetItem* item = list->item(row);
        if (auto* object = circleObject(item->data(kIdRole).toInt()))
            object->object()->setColor(item->isSelected() ? kMagenta : kGreen);
    }
    updateDisplay();
}

void FiducialExtractionController::onCenterOnFiducial(QListWidgetItem* item) {
    if (!item) return;
    if (auto* object = circleObject(item->data(kIdRole).toInt()))
        object->goTo(displayWidget(), inputImage(), -1);
}

void FiducialExtractionController::onSelectedDataChanged(DataList const& selection) {
    std::vector<Data*> const input = inputData().getAll(0);
    bool visible = false;
    for (Data* data : selection.getAll(0))
        if (std::find(input.begin(), input.end(), data) != input.end()) visible = true;
    // Remembered as well as applied, because addFiducial() and init() use it for objects created
    // later. One data object shared with the algorithm's input is enough to show the fiducials; an
    // empty selection hides them.
    m_visible = visible;
    for (auto const& [id, object] : fiducialCircles) object->object()->setVisible(visible);
    if (pointCloudObject) pointCloudObject->object()->setVisible(visible);
    updateDisplay();
}

void FiducialExtractionController::relabelRows() {
    QListWidget* list = ui->listWidgetFiducials;
    for (int row = 0; row < list->count(); ++row) list->item(row)->setText(tr("Fiducial #%1").arg(row + 1));
}

void FiducialExtractionController::rebuildPointCloud() {
    std::vector<Eigen::Vector3d> centers;
    centers.reserve(fiducialCenters.size());
    // The map runs in ascending id, which is also the order in which addFiducial() appends, so a
    // rebuilt cloud has the same point order as one that grew step by step.
    for (auto const& [id, center] : fiducialCenters) centers.push_back(center);
    pointCloud->setPoints(std::move(centers));
}

void FiducialExtractionController::removeFromViews(InteractiveObject* object) {
    // The guarded pointer is null once the host has destroyed the view group, and then there is
    // nothing to remove from.
    if (viewGroup) viewGroup->removeObject(object);
}

void FiducialExtractionController::updateDisplay() {
    if (DisplayWidgetMulti* display = displayWidget()) display->update();
}

DataList FiducialExtractionController::inputData() const {
    return extraction->input().empty() ? extraction->factoryInfo().data : extraction->input();
}

SharedImageSet* FiducialExtractionController::inputImage() const {
    return inputData().getImage(Data::Volume, 0);
}

void FiducialExtractionController::reportError(QString const& title, QString const& text) {
    KALVENOR_LOG(Log::Error, "", text.toStdString());
    GUI::Dialogs::instance().warning(this, title.toStdString(), text.toStdString());
}

// ---------------------------------------------------------------------------------------------
// Point-list files and point annotations

std::vector<QListWidgetItem*> FiducialExtractionController::exportedItems() const {
    QListWidget* list = ui->listWidgetFiducials;
    // Goes through the rows instead of using selectedItems(), whose order is not tied to the rows.
    // File order and annotation numbers therefore follow the list as displayed.
    std::vector<QListWidgetItem*> items;
    for (int row = 0; row < list->count(); ++row)
        if (list->item(row)->isSelected()) items.push_back(list->item(row));
    if (items.empty())
        for (int row = 0; row < list->count(); ++row) items.push_back(list->item(row));
    return items;
}

void FiducialExtractionController::onExportFiducialsToFile() {
    QString const path = QtHelpers::getSaveFilename(this, "exportFiducialsFile", tr("Export fiducial points"),
                                                    tr("All files (*)"));
    if (path.isEmpty()) return;
    std::vector<Eigen::Vector3d> centers;
    for (QListWidgetItem* item : exportedItems()) {
        auto const found = fiducialCenters.find(item->data(kIdRole).toInt());
        if (found == fiducialCenters.end()) {
            KALVENOR_LOG(Log::Error, "", "Inconsistent point cloud");
            // An item without a centre is logged and left out; the other points are still written.
            continue;
        }
        centers.push_back(found->second);
    }
    // Centres are written without their radii. The returned text is the failure reason and is
    // empty on success.
    std::string const failure = FiducialPointList::writeFile(path.toStdString(), centers);
    if (!failure.empty())
        reportError(
            tr("Export fiducial points"),
            tr("Couldn't write the fiducial points to %1: %2").arg(path, QString::fromStdString(failure)));
}

void FiducialExtractionController::onImportFiducialsFromFile() {
    QString const path = QtHelpers::getOpenFilename(this, "fiducials/import", tr("Import fiducial points"),
                                                    tr("All files (*)"));
    if (path.isEmpty()) return;
    // Half of the algorithm's diameter is handed in as a radius, so a diameter of 10 gives 5. It
    // is the value stored in the algorithm, which a run's writeSettings() updates, not what the
    // spin box shows at the moment.
    FiducialPointList::Parsed const parsed =
        FiducialPointList::readFile(path.toStdString(), 0.5 * extraction->diameter);
    // Tested before anything is added, so a failed import leaves the list unchanged.
    if (!parsed.error.empty()) {
        reportError(tr("Import fiducial points"), tr("Couldn't import the fiducial points of %1: %2")
                                                      .arg(path, QString::fromStdString(parsed.error)));
        return;
    }
    if (parsed.skippedLines > 0)
        KALVENOR_LOG(Log::Warning, "",
                     "Skipped " + std::to_string(parsed.skippedLines) + " lines of " + path.toStdString() +
                         " that hold no point (too long, or without three numbers)");
    // Imported points are appended in file order to what is listed already, without the sorting
    // and overlap test that detection results go through.
    for (FiducialExtractionAlgorithm::Fiducial const& fiducial : parsed.fiducials) addFiducial(fiducial);
    updateDisplay();
}

void FiducialExtractionController::onExportFiducialsAsLabels() {
    SharedImageSet* image = inputImage();
    std::optional<std::string> const entered = GUI::Dialogs::instance().getText(
        this, tr("Enter fiducials base name").toStdString(), tr("Fiducials base name").toStdString(),
        tr("Fiducial").toStdString());
    // No value ends the export, while an empty name is accepted and gives plain numbers.
    if (!entered) return;
    MainWindowBase* window = mainWindow();
    if (!window) {
        reportError(tr("Export as labels"), tr("There is no annotation model to add the fiducials to."));
        return;
    }
    QString base = QString::fromStdString(*entered);
    // The space belongs to the base name alone: "Fiducial" leads to "Fiducial 1", an empty entry
    // to "1".
    if (!base.isEmpty()) base += ' ';
    AnnotationModel& model = window->annotationModel();
    // Counts the exported items, not their rows: exporting just the rows labelled #3 and #5 gives
    // the numbers 1 and 2.
    int number = 1;
    for (QListWidgetItem* item : exportedItems()) {
        auto* point = new GlPoint();
        // The two-argument form of arg() fills both places in one pass, so a base name that itself
        // contains "%2" is kept as typed.
        std::string const name = tr("%1%2").arg(base, QString::number(number++)).toStdString();
        point->setLabelVisible(true);
        point->setLabelText(name);
        point->setName(name);
        auto const found = fiducialCenters.find(item->data(kIdRole).toInt());
        if (found != fiducialCenters.end())
            point->setPoint(found->second);
        else
            KALVENOR_LOG(Log::Error, "", "Inconsistent point cloud");
        // The annotation has a point of its own with a copy of the position, so deleting the
        // fiducial from the list later doesn't affect it.
        model.add(new InteractiveAnnotation(window, point, model.createDefaultManipulator(point), true),
                  image, -1);
    }
    updateDisplay();
}

// ---------------------------------------------------------------------------------------------
// The run

FiducialExtractionController::RunSettings FiducialExtractionController::readForm() const {
    RunSettings settings;
    settings.sliceStep = ui->spinBoxSliceStep->value();
    settings.fixedDiameter = ui->checkBoxFixedDiameter->isChecked();
    // Global detection counts only together with a fixed diameter. With the global box ticked and
    // the fixed box unticked this is false, and compute() then asks for a seed.
    settings.global = settings.fixedDiameter && ui->checkBoxGlobalDetection->isChecked();
    settings.roiSize = ui->doubleSpinBoxROI->value();
    settings.diameter = ui->doubleSpinBoxDiameter->value();
    settings.minCoverage = ui->doubleSpinBoxMinCoverage->value();
    settings.scoreThreshold = ui->doubleSpinBoxScoreThreshold->value();
    settings.sliceSphere = ui->checkBoxDetectOnSlice->isChecked();
    settings.mode = ui->comboBoxMode->currentIndex() == 0 ? FiducialExtractionAlgorithm::Mode3D
                                                          : FiducialExtractionAlgorithm::Mode2D;
    settings.minContrast = ui->doubleSpinBoxMinContrast->value();
    return settings;
}

// To be called while no worker runs, since the worker reads these fields. compute() does so after
// the seed wait and just before runOnWorker().
void FiducialExtractionController::writeSettings(RunSettings const& settings, int slice,
                                                 Eigen::Vector3d const& point) {
    extraction->setMode(settings.mode);
    extraction->slice = slice;
    extraction->sliceStep = settings.sliceStep;
    extraction->setMinContrast(settings.minContrast);
    extraction->point = point;
    extraction->sliceSphere = settings.sliceSphere;
    extraction->fixedDiameter = settings.fixedDiameter;
    extraction->globalDetection = settings.global;
    extraction->roiSize = settings.roiSize;
    extraction->diameter = settings.diameter;
    extraction->minCoverage = settings.minCoverage;
    extraction->scoreThreshold = settings.scoreThreshold;
}

// Can be entered again while an earlier call is still on the stack, because both waits below
// process events.
void FiducialExtractionController::compute() {
    // While the run waits for its seed, the button is the wait's cancel button.
    if (m_seedPicker) {
        // Sets the flag and no more; the loop in waitForSeed() further down the stack sees it
        // after its event processing and does the cleaning up. This test has to come before the
        // one for m_running, which is also true during the seed wait and would swallow the cancel
        // click.
        m_seedWaitCancelled = true;
        return;
    }
    if (m_running) return;

    // The slice of the first slice view, counted along the image axis nearest to its normal.
    DisplayWidgetMulti* display = displayWidget();
    InteractiveView* view = display ? display->viewSlice(0) : nullptr;
    auto* sliceView = view ? dynamic_cast<GlSliceView*>(view->glView()) : nullptr;
    SharedImageSet* shown = sliceView ? sliceView->glSlice().imageData() : nullptr;
    if (!shown || !shown->img(-1)) {
        reportError(tr("Fiducial extraction"),
                    tr("Extracting fiducials needs a slice view that shows an image."));
        return;
    }
    // Slice and form are read before the seed wait, so scrolling a view to reach the fiducial
    // doesn't change the slice the run uses.
    int const slice = sliceView->glSlice().currentSlice();
    RunSettings const settings = readForm();

    // Becomes null when the panel is destroyed during one of the waits. After each wait it, or the
    // result of runOnWorker(), has to be tested before any member is touched.
    QPointer<FiducialExtractionController> const alive(this);
    // Set before the first wait: it turns away a second run and keeps onAlgorithmOutputChanged()
    // from taking results early.
    m_running = true;
    // Stays at the origin for a global detection, which asks for no seed.
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    if (!settings.global) {
        std::optional<Eigen::Vector3d> const seed = waitForSeed();
        if (!alive) return;
        if (!seed) {
            // Must be reset on this path too, or later clicks on the button would be ignored.
            m_running = false;
            KALVENOR_LOG(Log::Info, "", "Fiducial extraction cancelled before a seed point was placed");
            return;
        }
        point = *seed;
    }
    writeSettings(settings, slice, point);
    if (!runOnWorker()) return;
    // Has to be cleared before the call below, which returns without doing anything while a run is
    // marked as under way.
    m_running = false;
    onAlgorithmOutputChanged();
}

std::optional<Eigen::Vector3d> FiducialExtractionController::waitForSeed() {
    QPointer<FiducialExtractionController> const alive(this);
    // Clears what an earlier cancelled wait left behind; otherwise this wait would end before it
    // began.
    m_seedWaitCancelled = false;
    m_seedPicker = new SeedPicker();
    if (viewGroup) viewGroup->addObject(m_seedPicker);
    setFormLockedForSeed(true);
    updateDisplay();
    // The wait has no dialog of its own: the user learns what it waits for from the log, which the
    // window shows.
    KALVENOR_LOG(Log::Info, "", "Click on the fiducial in a slice view; Escape or Cancel ends the wait");
    // Lives as long as this function, so the application-wide filter is gone again on each way
    // out.
    EscapeWatcher const escape([this] { m_seedWaitCancelled = true; });
    // Placing ends with the click that sets the point; a right click, a double click or a finishing
    // key in a view ends it without one.
    while (!m_seedWaitCancelled &&
           m_seedPicker->manipulator()->interactionMode() == PointBasedAnnotationManipulator::Place) {
        // Keeps the views and the Cancel button working during the wait. The handlers run here can
        // also destroy the panel and the picker with it, so the test of the guarded pointer has to
        // come before the loop condition uses m_seedPicker again.
        QCoreApplication::processEvents();
        // The destructor ended the wait and removed the picker.
        if (!alive) return std::nullopt;
        // Limits the polling to about a hundred rounds per second instead of keeping a core busy.
        Timer::sleep(10);
    }
    std::optional<Eigen::Vector3d> seed;
    // A cancel wins even if a point was placed in the same round. The position is copied out here
    // because endSeedWait() deletes the picker.
    if (!m_seedWaitCancelled && m_seedPicker->placed()) seed = m_seedPicker->object()->point();
    endSeedWait();
    return seed;
}

// Called by the wait itself and by the destructor; the null test makes a second call harmless.
void FiducialExtractionController::endSeedWait() {
    if (!m_seedPicker) return;
    removeFromViews(m_seedPicker);
    delete m_seedPicker;
    // The null pointer is also the state that waitingForSeed() reports and that turns the button
    // back from cancelling to starting a run.
    m_seedPicker = nullptr;
    setFormLockedForSeed(false);
    updateDisplay();
}

void FiducialExtractionController::setFormLockedForSeed(bool locked) {
    if (locked) {
        m_lockedWidgets.clear();
        // Direct children are enough, since disabling a widget in Qt disables everything inside
        // it. The compute button must therefore stay a direct child of this container, or it would
        // be disabled along with its parent. Widgets that were already disabled are not recorded
        // and so stay disabled after the wait.
        for (QWidget* child : ui->widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child != ui->pushButtonCompute && child->isEnabled()) {
                child->setEnabled(false);
                m_lockedWidgets.emplace_back(child);
            }
        m_computeText = ui->pushButtonCompute->text();
        ui->pushButtonCompute->setText(tr("Cancel"));
        return;
    }
    // A widget destroyed during the wait leaves a null pointer here and is skipped.
    for (QPointer<QWidget> const& child : m_lockedWidgets)
        if (child) child->setEnabled(true);
    m_lockedWidgets.clear();
    ui->pushButtonCompute->setText(m_computeText);
}

// Polls without blocking, as a wait of zero seconds returns at once. Before the first worker run
// the future is invalid, which counts as finished; after a run it stays valid and ready, since
// get() is not called on it.
bool FiducialExtractionController::runFinished() const {
    return !m_run.valid() || m_run.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool FiducialExtractionController::runOnWorker() {
    QPointer<FiducialExtractionController> const alive(this);
    std::unique_ptr<Progress> const progress =
        GUI::Dialogs::instance().progressDialog(mainWindow(), tr("Fiducial extraction").toStdString());
    std::unique_ptr<Progress::Task> const busy =
        progress->addBusyIndicator(tr("Extracting fiducials").toStdString());
    // A local copy, so that neither the worker's lambda nor the loop below has to reach the
    // algorithm through the panel.
    FiducialExtractionAlgorithm* algorithm = extraction;
    // The run's own thread, joined when the run has ended, also when the panel went meanwhile (its
    // destructor waits for the run). Qt's pool cannot tell a thread that failed to start, and
    // leaves its run unrun and this loop waiting for ever: where the process has no room left for
    // another thread's stack, or the system refuses the thread (another program of the user took
    // the room after the check), the run takes place here instead.
    std::unique_ptr<Threading::ThreadPool> const worker = Threading::ThreadPool::oneWorkerIfStartable();
    if (!worker) {
        // Blocks the GUI thread until the detection is done, with no polling for a cancel. m_run
        // is not touched, so runFinished() keeps its earlier answer.
        AlgorithmUtils::compute(*algorithm);
        return true;
    }
    // Stored in the panel so that the destructor can see the run and wait for it.
    m_run = worker->enqueue([algorithm] { AlgorithmUtils::compute(*algorithm); });
    while (!runFinished()) {
        // The algorithm clears its abort request when its run starts, so a cancel is repeated
        // until the run ends.
        if (progress->wasCanceled()) algorithm->abort();
        Timer::sleep(10);
        QCoreApplication::processEvents();
        // Tested before the loop condition, which reads m_run from the panel. The locals released
        // on return don't depend on the panel.
        if (!alive) return false;
    }
    return true;
}

void FiducialExtractionController::onAlgorithmOutputChanged() {
    // The algorithm also announces its output at the end of its run, on the worker thread; the run
    // takes its results over itself, once, on the GUI thread, after the worker has finished.
    if (!QtHelpers::isMainThread() || m_running) return;
    if (!displayWidget()) return;
    // A copy, so the fallback and the sorting below leave the algorithm's own results as they are.
    std::vector<FiducialExtractionAlgorithm::Fiducial> results = extraction->fiducials;
    bool const fixedDiameter = ui->checkBoxFixedDiameter->isChecked();
    if (results.empty()) {
        // A global detection has no clicked point to fall back on, so it reports the empty result
        // and adds nothing.
        if (fixedDiameter && ui->checkBoxGlobalDetection->isChecked()) {
            // Shown once control is back in the event loop; dropped when the panel is gone by then.
            QTimer::singleShot(0, Qt::PreciseTimer, this, [this] {
                GUI::Dialogs::instance().information(this, tr("Fiducial extraction").toStdString(),
                                                     tr("Couldn't extract any fiducials").toStdString());
            });
            return;
        }
        KALVENOR_LOG(Log::Warning, "", "Couldn't extract fiducial, using clicked point");
        // Stands in for a result with the seed as centre and half the set diameter as radius, for
        // example 5 for a diameter of 10.
        results.push_back({extraction->point, 0.5 * extraction->diameter});
    }
    // The same direction as onSortFiducials(), highest z first. It also makes neighbours in the
    // vector neighbours in z, which the overlap test below relies on.
    std::stable_sort(results.begin(), results.end(),
                     [](auto const& a, auto const& b) { return a.center.z() > b.center.z(); });
    // Skips a result whose sphere overlaps the one before it. With radii of 5 and centres on one
    // vertical line at z 30, 22 and 13, the second is dropped (10 > 8) and so is the third (10 >
    // 9), although it lies 17 away from the first. At a distance of exactly 10 the spheres just
    // touch and both are kept.
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each is compared with its neighbour in z order, whether that one was kept or not.
        if (i > 0 &&
            results[i].radius + results[i - 1].radius > (results[i].center - results[i - 1].center).norm())
            continue;
        // With a fixed diameter the user already knows the value, so it is logged just for a free
        // one.
        if (!fixedDiameter)
            KALVENOR_LOG(Log::Info, "", "Diameter " + numberText(2.0 * results[i].radius) + " mm");
        // Results are compared with each other but not with fiducials listed before, so running
        // twice on the same spot lists it twice.
        addFiducial(results[i]);
    }
    updateDisplay();
}

}  // namespace Kalvenor
