#include "host/app/window/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "host/app/SampleData.h"
#include "host/app/UndoDirectory.h"
#include "host/app/window/MessageDock.h"
#include "host/app/window/SavedLabelMaps.h"
#include "host/app/window/WindowProgress.h"
#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/data/model/OwningDataList.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/annotations/AnnotationOutputInterface.h"
#include "host/gui/controllers/AlgorithmController.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/input/ViewObject.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/gui/window/ViewTool.h"
#include "host/io/MetaImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "App.MainWindow";
constexpr char const* kImageFilter = "MetaImage (*.mhd *.mha)";
constexpr char const* kOpenFolderKey = "kalvenor/openFolder";
constexpr char const* kSaveFolderKey = "kalvenor/saveFolder";
constexpr char const* kNoImageToSave = "Select an image to save";

std::vector<std::string> splitMenuPath(std::string const& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t const end = path.find(';', start);
        pieces.push_back(path.substr(start, end - start));
        if (end == std::string::npos) return pieces;
        start = end + 1;
    }
}

/// The submenu of `parent` with this title, created when missing.
QMenu* submenu(QMenu* parent, QString const& title) {
    for (QAction* action : parent->actions())
        if (action->menu() && action->text() == title) return action->menu();
    return parent->addMenu(title);
}

/// The file `path` names, as a path that names it from any folder: what the window remembers of a
/// file is proposed by dialogs that start in folders of their own. Left as it is when the working
/// folder cannot be read (nothing relative can be opened then either).
std::string absoluteFilePath(std::string const& path) {
    if (path.empty()) return path;
    std::error_code error;
    std::filesystem::path const absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
}

/// The data an algorithm works on: its input, else the list its factory created it on.
DataList const& dataOf(Algorithm const& algorithm) {
    return algorithm.input().empty() ? algorithm.factoryInfo().data : algorithm.input();
}

std::string displayNameOf(Algorithm const& algorithm) {
    std::string const& name = algorithm.factoryInfo().name;
    return name.empty() ? "Algorithm" : name;
}

/// The name a run's output is listed under: its own, unless it has none or repeats the name of data
/// the algorithm works on (a copy keeps its input's name); then the name of the algorithm's first
/// data with the algorithm's, as in "Sample labels (Mask around Narrow Band)".
std::string outputNameOf(Data const& output, Algorithm const& algorithm) {
    std::string const& own = output.name();
    DataList const& inputs = dataOf(algorithm);
    bool const repeatsInput = std::any_of(
        inputs.begin(), inputs.end(), [&own](Data const* input) { return input && input->name() == own; });
    if (!own.empty() && !repeatsInput) return own;
    Data const* first = inputs.empty() ? nullptr : inputs[0];
    if (!first || first->name().empty()) return displayNameOf(algorithm);
    return first->name() + " (" + displayNameOf(algorithm) + ")";
}

/// The title of a panel's dock: the algorithm's name and the data it works on, which it keeps
/// whatever is selected later.
QString panelTitleOf(Algorithm const& algorithm) {
    QStringList names;
    for (Data const* item : dataOf(algorithm))
        if (item && !item->name().empty()) names.push_back(QString::fromStdString(item->name()));
    QString const name = QString::fromStdString(displayNameOf(algorithm));
    return names.isEmpty() ? name : name + " (" + names.join(", ") + ")";
}

/// Holds a panel in its dock. A panel taller than the room beside the views scrolls, instead of
/// growing the window or being squeezed below its own minimum size (its widgets would overlap);
/// the dock still takes the panel's width.
class PanelScrollArea : public QScrollArea {
public:
    PanelScrollArea(QWidget* panel, QWidget* parent) : QScrollArea(parent) {
        setObjectName("panelScrollArea");
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setWidget(panel);
        followPanelWidth();
    }

    QSize sizeHint() const override {
        QSize const panel = widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize();
        return QSize(panel.width() + scrollBarRoom(), panel.height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The panel's own size hints changed (widgets shown or hidden): the dock follows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest) {
            followPanelWidth();
            updateGeometry();
        }
        return QScrollArea::eventFilter(watched, event);
    }

private:
    /// The dock is never narrower than the panel (it scrolls only up and down).
    void followPanelWidth() {
        if (widget()) setMinimumWidth(widget()->minimumSizeHint().width() + scrollBarRoom());
    }
    int scrollBarRoom() const { return verticalScrollBar()->sizeHint().width(); }
};

/// Gives `window` the size it opens with: `preferred` where the screen's available area (without
/// panels and task bars) holds it. On a smaller screen the window takes that area instead, at its
/// corner, so that no view, dock or status bar opens out of reach; it opens maximised there too, so
/// that a window manager fits its frame and title bar into the area as well.
void openWithinScreen(QWidget& window, QSize const& preferred) {
    QScreen const* screen = window.screen();
    QRect const available = screen ? screen->availableGeometry() : QRect();
    if (available.isEmpty() ||
        (preferred.width() <= available.width() && preferred.height() <= available.height())) {
        window.resize(preferred);
        return;
    }
    window.move(available.topLeft());
    window.resize(preferred.boundedTo(available.size()));
    window.setWindowState(window.windowState() | Qt::WindowMaximized);
}

/// `name`, or when `taken` holds for it, `name` with the first free number from 2 ("mr 2").
template <typename Taken>
std::string numberedName(std::string const& name, Taken taken) {
    if (name.empty() || !taken(name)) return name;
    for (int number = 2;; ++number)
        if (std::string const numbered = name + " " + std::to_string(number); !taken(numbered))
            return numbered;
}

/// The name a panel's own label map is known by: it has none in the data list.
std::string labelsNameOf(Algorithm const& algorithm) {
    return "Labels of " + panelTitleOf(algorithm).toStdString();
}

/// A file name for data named `name`: the name with what a path cannot hold replaced, and the
/// MetaImage extension; `fallback` for a name that leaves nothing.
std::string proposedFileName(std::string const& name, std::string const& fallback) {
    QString base = QString::fromStdString(name).trimmed();
    for (QChar& c : base)
        if (c == '/' || c == '\\' || c.category() == QChar::Other_Control) c = '_';
    if (base.isEmpty() || base == "." || base == "..") base = QString::fromStdString(fallback);
    return (base + ".mhd").toStdString();
}

/// Whether the undo key sent to the view would take an edit back, by what its objects answer.
bool viewCanUndo(InteractiveView const* view) {
    auto const& objects = view->viewObjects();
    return std::any_of(objects.begin(), objects.end(),
                       [](GUI::ViewObject const* object) { return object && object->canUndo(); });
}

/// Whether two lists hold the same items, in any order.
bool sameItems(DataList const& a, DataList const& b) {
    if (a.size() != b.size()) return false;
    return std::all_of(a.begin(), a.end(), [&b](Data const* item) { return b.contains(item); });
}

}  // namespace

MainWindow::MainWindow(std::vector<AlgorithmControllerFactory const*> controllerFactories, QWidget* parent)
    : MainWindowBase(parent),
      m_controllerFactories(std::move(controllerFactories)),
      m_dataModel(std::make_unique<DataModel>()),
      m_annotationModel(std::make_unique<AnnotationModel>()),
      m_savedLabelMaps(std::make_unique<SavedLabelMaps>()) {
    setWindowTitle("Kalvenor");
    m_display = new DisplayWidgetMulti(this);
    setCentralWidget(m_display);
    m_annotationModel->setDisplay(m_display);
    m_progress = std::make_unique<WindowProgress>(statusBar(), this);

    auto* dataDock = new QDockWidget(tr("Data"), this);
    dataDock->setObjectName("dataDock");
    m_dataWidget = new DataWidget(*m_dataModel, dataDock);
    dataDock->setWidget(m_dataWidget);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);
    // The messages go below the views; the panels beside them keep the full height.
    setCorner(Qt::BottomLeftCorner, Qt::LeftDockWidgetArea);
    setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
    m_messageDock = new MessageDock(statusBar(), this);
    addDockWidget(Qt::BottomDockWidgetArea, m_messageDock);

    for (InteractiveView* view : m_display->allViews())
        connect(view, &InteractiveView::statusTextChanged, statusBar(),
                [this](QString const& text) { statusBar()->showMessage(text); });
    connect(m_dataWidget, &DataWidget::selectedDataChanged, this, &MainWindow::onSelectionChanged);
    // Connected after the data widget's own slot, so the selection no longer holds the item.
    m_dataRemovedConnection =
        m_dataModel->dataRemovedSignal.connect(nullptr, [this](Data* data) { onDataRemoved(data); });
    createMenus();
    openWithinScreen(*this, QSize(1280, 800));
    // Frames change on any thread (strokes, algorithms, tools): the Undo entry follows from the
    // event loop, once for a burst of changes.
    m_changeListener = SharedImage::addChangeListener([this] {
        if (m_undoRefreshQueued.exchange(true)) return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_undoRefreshQueued = false;
                refreshUndoAction();
            },
            Qt::QueuedConnection);
    });
}

MainWindow::~MainWindow() {
    SharedImage::removeChangeListener(m_changeListener);
    // The model announces its removals while it is destroyed, after this window's members.
    m_dataRemovedConnection->disconnect();
    switchToolOff();
    closeAllAlgorithms();
    // Annotations leave the views before the views go; the data list and the views refer to the
    // model's items, so they go before the model.
    m_annotationModel.reset();
    m_display->setVisibleData(DataList());
    delete m_dataWidget;
    delete m_display;
    // Tools go last to first, like the plug-ins that offered them.
    while (!m_tools.empty()) m_tools.pop_back();
}

Progress* MainWindow::progress() {
    return m_progress.get();
}

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), this, &MainWindow::chooseAndOpenImage, QKeySequence::Open);
    file->addAction(tr("&Save..."), this, &MainWindow::chooseAndSaveImage, QKeySequence::Save);
    file->addAction(tr("Open &sample"), this, &MainWindow::loadSample);
    file->addSeparator();
    file->addAction(tr("&Quit"), this, &QWidget::close, QKeySequence::Quit);
    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    m_undoAction = edit->addAction(tr("&Undo"), this, &MainWindow::undo, QKeySequence::Undo);
    connect(edit, &QMenu::aboutToShow, this, &MainWindow::refreshUndoAction);
    m_undoAction->setEnabled(false);
    m_algorithmMenu = menuBar()->addMenu(tr("&Algorithms"));
    connect(m_algorithmMenu, &QMenu::aboutToShow, this, &MainWindow::refreshAlgorithmMenu);
    rebuildAlgorithmMenu();
    m_toolMenu = menuBar()->addMenu(tr("&Tools"));
    connect(m_toolMenu, &QMenu::aboutToShow, this, &MainWindow::refreshToolMenu);
}

void MainWindow::rebuildAlgorithmMenu() {
    m_algorithmMenu->clear();
    m_algorithmActions.clear();
    for (AlgorithmFactory const* factory : FactoryRegistry::get().factories()) {
        if (!factory->isVisible()) continue;
        for (AlgorithmFactory::Descriptor const& descriptor : factory->algorithmDescriptors()) {
            std::vector<std::string> const pieces = splitMenuPath(descriptor.name);
            QMenu* menu = m_algorithmMenu;
            for (std::size_t i = 0; i + 1 < pieces.size(); ++i)
                menu = submenu(menu, QString::fromStdString(pieces[i]));
            std::string const id = descriptor.id;
            QAction* action = menu->addAction(QString::fromStdString(pieces.back()), this,
                                              [this, id] { openAlgorithm(id); });
            m_algorithmActions.emplace(id, action);
        }
    }
    refreshAlgorithmMenu();
}

void MainWindow::refreshAlgorithmMenu() {
    DataList const selection = selectedData();
    for (auto const& [id, action] : m_algorithmActions) {
        AlgorithmFactory::Descriptor const descriptor = FactoryRegistry::get().algorithmDescriptor(id);
        action->setEnabled(descriptor.compatible && descriptor.compatible(selection));
    }
}

QAction* MainWindow::algorithmAction(std::string const& id) const {
    auto const found = m_algorithmActions.find(id);
    return found == m_algorithmActions.end() ? nullptr : found->second;
}

std::string MainWindow::uniqueName(std::string const& name) const {
    DataList const items = m_dataModel->getAll();
    return numberedName(name, [&items](std::string const& candidate) {
        return std::any_of(items.begin(), items.end(),
                           [&candidate](Data const* item) { return item && item->name() == candidate; });
    });
}

Data* MainWindow::addData(std::unique_ptr<Data> data, std::string const& name) {
    Data* added = m_dataModel->add(std::move(data), uniqueName(name));
    if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(added))
        m_savedLabelMaps->markSaved(*labelMap);
    if (added) selectData(DataList({added}));
    return added;
}

DataList MainWindow::selectedData() const {
    return m_dataWidget->selectedData();
}

void MainWindow::selectData(DataList const& data) {
    m_dataWidget->selectData(data);
}

void MainWindow::onSelectionChanged() {
    DataList const selection = selectedData();
    // A tool edits the data it was switched on for, which the views must keep showing.
    if (m_activeTool && !sameItems(selection, m_toolData)) switchToolOff();
    m_display->setVisibleData(selection);
    refreshAlgorithmMenu();
    refreshToolMenu();
    // A panel may open or close panels in its reaction; tell only those still open.
    for (AlgorithmController* panel : controllers())
        if (algorithmOf(panel)) panel->onSelectedDataChanged(selection);
}

void MainWindow::onDataRemoved(Data* data) {
    m_savedLabelMaps->forget(data);
    m_files.erase(data);
    if (m_activeTool && m_toolData.contains(data)) switchToolOff();
    // The data is on its way out whoever removes it: the panel cannot stay, and a question here
    // would run in the middle of the removing code. Its unsaved work is kept for the question on
    // closing instead.
    for (AlgorithmController* panel : controllers()) {
        Algorithm* algorithm = algorithmOf(panel);
        if (algorithm && !algorithm->survivesDataDeletion() && dataOf(*algorithm).contains(data))
            closeAlgorithm(panel);
    }
}

void MainWindow::reportError(std::string const& title, std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
    GUI::Dialogs::instance().warning(this, title, text);
}

bool MainWindow::openImage(std::string const& path) {
    // The file is remembered, and proposed by later dialogs, by a path that names it from any folder.
    std::string const file = absoluteFilePath(path);
    std::string reason;
    std::unique_ptr<SharedImageSet> image = MetaImage::load(file, &reason);
    if (!image) {
        reportError("Open image", "Cannot open the image " + file + (reason.empty() ? "" : ": " + reason));
        return false;
    }
    Data* added =
        addData(std::move(image), QFileInfo(QString::fromStdString(file)).completeBaseName().toStdString());
    if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(added))
        m_savedLabelMaps->markSaved(*labelMap, file);
    if (added) m_files[added] = file;
    return true;
}

SharedImageSet* MainWindow::imageToSave() const {
    std::vector<SharedImageSet*> const images = selectedData().getImages();
    return images.empty() ? nullptr : images.front();
}

bool MainWindow::saveSelectedImage(std::string const& path) {
    std::string const file = absoluteFilePath(path);
    SharedImageSet* image = imageToSave();
    if (!image) {
        reportError("Save image", kNoImageToSave);
        return false;
    }
    if (!writeMetaImage(*image, file)) {
        reportError("Save image", "Cannot save the image \"" + image->name() + "\" to " + file);
        return false;
    }
    if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(image))
        m_savedLabelMaps->markSaved(*labelMap, file);
    m_files[image] = file;
    reportSaved(image->name(), file);
    return true;
}

std::string MainWindow::fileOf(Data const* data) const {
    auto const found = m_files.find(data);
    if (found != m_files.end()) return found->second;
    // A label map the quit question saved has its file there.
    return m_savedLabelMaps->path(data);
}

bool MainWindow::writeMetaImage(SharedImageSet const& set, std::string const& path) const {
    // The tool that is on, and the open panels, may keep values of their own in the data they work
    // on; the file gets the data as they leave it.
    std::unique_ptr<SharedImageSet> copy =
        m_activeTool && m_toolData.contains(&set) ? m_activeTool->copyToSave(set) : nullptr;
    for (OpenAlgorithm const& open : m_open) {
        if (!open.controller || !open.controller->holdsMarksIn(set)) continue;
        if (!copy) copy = set.clone();
        // A frame whose pixels could not be read is missing from the copy: its file would lose it.
        if (copy->size() != set.size()) return false;
        open.controller->removeMarks(set, *copy);
    }
    return MetaImage::save(copy ? *copy : set, path);
}

void MainWindow::reportSaved(std::string const& name, std::string const& path) {
    KALVENOR_LOG(Log::Info, kCategory, "Saved \"" + name + "\" to " + path);
}

std::vector<MainWindow::UnsavedLabelMap> MainWindow::unsavedLabelMaps() const {
    std::vector<UnsavedLabelMap> unsaved;
    auto const listed = [&unsaved](SharedImageSet const* labelMap) {
        return std::any_of(unsaved.begin(), unsaved.end(),
                           [labelMap](UnsavedLabelMap const& entry) { return entry.labelMap == labelMap; });
    };
    for (Data* data : m_dataModel->getAll())
        if (SavedLabelMaps::labelMapOf(data) &&
            m_savedLabelMaps->changed(*static_cast<SharedImageSet*>(data)))
            unsaved.push_back({static_cast<SharedImageSet*>(data), data->name(), nullptr});
    for (KeptLabelMap const& kept : m_keptLabelMaps)
        if (m_savedLabelMaps->changed(*kept.copy)) unsaved.push_back({kept.copy.get(), kept.name, nullptr});
    // The panels' own label maps, named after the panel (they have no name of their own in the data
    // list); one the window saved since is asked about again only once it changed.
    for (OpenAlgorithm const& open : m_open) {
        if (!open.controller) continue;
        for (SharedImageSet* labelMap : open.controller->unsavedLabelMaps())
            if (labelMap && !m_dataModel->contains(labelMap) && !listed(labelMap) &&
                m_savedLabelMaps->changed(*labelMap))
                unsaved.push_back({labelMap, labelsNameOf(*open.algorithm), open.controller});
    }
    // Two panels of one kind on data of one name, or two items of one name, are named apart.
    std::vector<std::string> names;
    for (UnsavedLabelMap& entry : unsaved) {
        entry.name = numberedName(entry.name, [&names](std::string const& candidate) {
            return std::find(names.begin(), names.end(), candidate) != names.end();
        });
        names.push_back(entry.name);
    }
    return unsaved;
}

std::vector<SharedImageSet*> MainWindow::changedLabelMaps() const {
    std::vector<SharedImageSet*> changed;
    for (UnsavedLabelMap const& entry : unsavedLabelMaps()) changed.push_back(entry.labelMap);
    return changed;
}

bool MainWindow::confirmClose() {
    return askToSave(unsavedLabelMaps(), "Quit", "Save before quitting?");
}

bool MainWindow::confirmPanelClose(AlgorithmController* panel) {
    std::vector<UnsavedLabelMap> held = unsavedLabelMaps();
    held.erase(std::remove_if(held.begin(), held.end(),
                              [panel](UnsavedLabelMap const& entry) { return entry.panel != panel; }),
               held.end());
    return askToSave(held, "Close panel", "Save before closing the panel?");
}

bool MainWindow::askToSave(std::vector<UnsavedLabelMap> const& unsaved, std::string const& title,
                           std::string const& question) {
    if (unsaved.empty()) return true;
    std::string names;
    for (UnsavedLabelMap const& entry : unsaved)
        names += (names.empty() ? "" : ", ") + ("\"" + entry.name + "\"");
    std::string const text = (unsaved.size() == 1 ? "The label map " + names + " has changes"
                                                  : "The label maps " + names + " have changes") +
                             " that are not saved. " + question;
    int const answer = GUI::Dialogs::instance().message(GUI::Dialogs::Question, this, title, text,
                                                        {"Save", "Discard", "Cancel"});
    if (answer == 1) return true;
    if (answer != 0) return false;
    return std::all_of(unsaved.begin(), unsaved.end(),
                       [this](UnsavedLabelMap const& entry) { return saveLabelMap(entry); });
}

bool MainWindow::saveLabelMap(UnsavedLabelMap const& unsaved) {
    std::string const& name = unsaved.name;
    // A panel's map is written as the panel gives it, which may differ from what it keeps.
    std::unique_ptr<SharedImageSet> const copy =
        unsaved.panel ? unsaved.panel->labelMapToSave(*unsaved.labelMap) : nullptr;
    if (unsaved.panel && !copy) {
        reportError("Save label map",
                    "Cannot save the label map \"" + name + "\": its labels cannot be read");
        return false;
    }
    std::string path = m_savedLabelMaps->path(unsaved.labelMap);
    if (path.empty())
        path = absoluteFilePath(
            GUI::Dialogs::instance().getSaveFileName(this, "Save label map \"" + name + "\"", kImageFilter,
                                                     kSaveFolderKey, proposedFileName(name, "labels")));
    if (path.empty()) return false;
    if (!writeMetaImage(copy ? *copy : *unsaved.labelMap, path)) {
        reportError("Save label map", "Cannot save the label map \"" + name + "\" to " + path);
        return false;
    }
    m_savedLabelMaps->markSaved(*unsaved.labelMap, path);
    reportSaved(name, path);
    return true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (confirmClose())
        event->accept();
    else
        event->ignore();
}

void MainWindow::chooseAndOpenImage() {
    std::string const path =
        GUI::Dialogs::instance().getOpenFileName(this, "Open image", kImageFilter, kOpenFolderKey);
    if (!path.empty()) openImage(path);
}

void MainWindow::chooseAndSaveImage() {
    // The first selected image is saved: the dialog names it, as the selection may hold several.
    // Without one, there is no file name to ask for.
    SharedImageSet const* image = imageToSave();
    if (!image) {
        reportError("Save image", kNoImageToSave);
        return;
    }
    // An image with a file of its own is proposed that file: saving it there asks before replacing
    // it, and a copy elsewhere is the user's choice, not the dialog's.
    std::string const& name = image->name();
    std::string const own = fileOf(image);
    std::string const path = GUI::Dialogs::instance().getSaveFileName(
        this, "Save image \"" + name + "\"", kImageFilter, kSaveFolderKey,
        own.empty() ? proposedFileName(name, "image") : own);
    if (!path.empty()) saveSelectedImage(path);
}

void MainWindow::loadSample() {
    std::unique_ptr<SharedImageSet> sample = SampleData::volume();
    Eigen::Vector3d const seeds =
        sample->get()->pixelToWorld(SampleData::blobs().front().center.cast<double>());
    Data* volume = m_dataModel->add(std::move(sample), "Sample volume");
    Data* labels = m_dataModel->add(SampleData::labels(), "Sample labels");
    if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(labels))
        m_savedLabelMaps->markSaved(*labelMap);
    selectData(DataList({volume, labels}));
    // The planes are moved along their normals only, so that each view keeps its framing.
    for (InteractiveView* view :
         m_display->views(DisplayWidgetMulti::Views2D | DisplayWidgetMulti::SliceViews)) {
        auto* sliceView = dynamic_cast<GlSliceView*>(view->glView());
        if (!sliceView) continue;
        Slice slice = sliceView->glSlice().slice();
        slice.setCenter(slice.center() + (seeds - slice.center()).dot(slice.normal()) * slice.normal());
        sliceView->glSlice().setSlice(slice);
    }
}

AlgorithmController* MainWindow::openAlgorithm(std::string const& id) {
    AlgorithmFactory::Descriptor const descriptor = FactoryRegistry::get().algorithmDescriptor(id);
    if (descriptor.id.empty() || !descriptor.create) {
        reportError("Algorithm", "Unknown algorithm " + id);
        return nullptr;
    }
    DataList const selection = selectedData();
    // The same entry on the same data shows the panel that is open for it.
    for (OpenAlgorithm const& open : m_open)
        if (open.algorithm->factoryInfo().id == id &&
            sameItems(open.algorithm->factoryInfo().data, selection))
            return openAlgorithm(open.algorithm.get(), false);
    std::unique_ptr<Algorithm> algorithm =
        descriptor.compatible && descriptor.compatible(selection) ? descriptor.create(selection) : nullptr;
    if (!algorithm) {
        reportError("Algorithm", "The algorithm " + descriptor.name + " cannot work on the selected data");
        return nullptr;
    }
    return openAlgorithm(algorithm.release(), false);
}

AlgorithmController* MainWindow::openAlgorithm(Algorithm* algorithm, bool floating) {
    if (!algorithm) return nullptr;
    for (OpenAlgorithm const& open : m_open) {
        if (open.algorithm.get() != algorithm) continue;
        open.dock->show();
        open.dock->raise();
        return open.controller;
    }
    m_open.push_back({std::unique_ptr<Algorithm>(algorithm), nullptr, nullptr});
    // Panels that run their algorithm on the GUI thread without a sink of their own get the
    // window's, whose dialog keeps the window answering and offers Cancel.
    if (!algorithm->progress()) algorithm->setProgress(progress());
    AlgorithmController* controller = createController(algorithm);
    controller->setDisplayWidget(m_display);
    controller->setMainWindow(this);
    auto* dock = new QDockWidget(panelTitleOf(*algorithm), this);
    dock->setObjectName(QString::fromStdString("panelDock:" + algorithm->factoryInfo().id));
    dock->setWidget(new PanelScrollArea(dynamic_cast<QWidget*>(controller), dock));
    dock->installEventFilter(this);
    m_open.back().controller = controller;
    m_open.back().dock = dock;
    placeDock(dock, *controller, floating);
    controller->init();
    // The panel has its widgets now: the side takes the width they ask. Widgets it added to its
    // shown layout in `init` are shown by Qt from the event loop, and ask for their room only then:
    // the side is fitted again once they are.
    fitDockSide(dock);
    QPointer<QDockWidget> const placed = dock;
    QMetaObject::invokeMethod(
        this, [this, placed] { fitDockSide(placed); }, Qt::QueuedConnection);
    return controller;
}

AlgorithmController* MainWindow::createController(Algorithm* algorithm) {
    // Default panels, the host's own and those a plug-in's factory makes, hand their outputs to the
    // data model.
    auto handOutputsOn = [this, algorithm](DefaultAlgorithmController& panel) {
        panel.setOutputHandler([this, algorithm](OwningDataList outputs) {
            addOutputs(*algorithm, outputs.extractAll());
            addOutputAnnotations(algorithm);
        });
    };
    AlgorithmController* controller = nullptr;
    for (AlgorithmControllerFactory const* factory : m_controllerFactories)
        if (factory && (controller = factory->create(algorithm))) break;
    if (controller && dynamic_cast<QWidget*>(controller)) {
        if (auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller)) handOutputsOn(*panel);
        return controller;
    }
    delete controller;
    auto* panel = new DefaultAlgorithmController(algorithm);
    handOutputsOn(*panel);
    return panel;
}

void MainWindow::placeDock(QDockWidget* dock, AlgorithmController const& controller, bool floating) {
    Location const location = floating ? Floating : controller.preferredLocation();
    Qt::DockWidgetArea const area = location == LeftDock ? Qt::LeftDockWidgetArea : Qt::RightDockWidgetArea;
    // Panels sharing a side are stacked as tabs; the new one is shown on top.
    QDockWidget* neighbour = nullptr;
    for (OpenAlgorithm const& open : m_open)
        if (open.dock && open.dock != dock && !open.dock->isFloating() && dockWidgetArea(open.dock) == area)
            neighbour = open.dock;
    addDockWidget(area, dock);
    if (neighbour && location != Floating) tabifyDockWidget(neighbour, dock);
    dock->setFloating(location == Floating);
    dock->show();
    dock->raise();
    fitDockSide(dock);
}

void MainWindow::fitDockSide(QDockWidget* dock) {
    // Docks sharing a side as tabs would take the width their tabs' titles ask (the algorithm and
    // its data each), leaving the views little room: the side is as wide as its widest panel asks,
    // and the titles are shortened in their tabs instead. Never narrower than a panel's minimum: a
    // panel asked before it has built its widgets asks for almost nothing.
    if (!dock || dock->isFloating()) return;
    Qt::DockWidgetArea const area = dockWidgetArea(dock);
    int width = 0;
    for (OpenAlgorithm const& open : m_open)
        if (open.dock && !open.dock->isFloating() && dockWidgetArea(open.dock) == area && open.dock->widget())
            width = std::max({width, open.dock->widget()->sizeHint().width(),
                              open.dock->widget()->minimumSizeHint().width(),
                              open.dock->widget()->minimumWidth()});
    if (width > 0) resizeDocks({dock}, {width}, Qt::Horizontal);
}

AlgorithmController* MainWindow::findController(std::string const& name) const {
    for (auto it = m_open.rbegin(); it != m_open.rend(); ++it)
        if (it->controller && displayNameOf(*it->algorithm) == name) return it->controller;
    return nullptr;
}

bool MainWindow::closeAlgorithm(AlgorithmController* panel) {
    if (!algorithmOf(panel)) return false;
    keepUnsavedWork(panel);
    return removePanel(panel);
}

void MainWindow::keepUnsavedWork(AlgorithmController* panel) {
    Algorithm const* algorithm = algorithmOf(panel);
    if (!algorithm) return;
    for (UnsavedLabelMap const& entry : unsavedLabelMaps()) {
        if (entry.panel != panel) continue;
        std::unique_ptr<SharedImageSet> copy = panel->labelMapToSave(*entry.labelMap);
        if (!copy) continue;  // the panel said why
        std::string const name = labelsNameOf(*algorithm);
        KALVENOR_LOG(Log::Info, kCategory,
                     "The panel " + panelTitleOf(*algorithm).toStdString() + " closed; its unsaved \"" +
                         name + "\" is kept until the application closes, which offers to save it");
        m_keptLabelMaps.push_back({std::move(copy), name});
    }
}

bool MainWindow::removePanel(AlgorithmController* panel) {
    auto const found = std::find_if(m_open.begin(), m_open.end(), [panel](OpenAlgorithm const& open) {
        return panel && open.controller == panel;
    });
    if (found == m_open.end()) return false;
    OpenAlgorithm closing = std::move(*found);
    m_open.erase(found);
    // The panel takes its marks out of the model's label maps as it goes. One saved while the panel
    // was open went to its file without them: unchanged since, it is still saved once they are out.
    std::vector<SharedImageSet const*> saved;
    for (Data const* item : m_dataModel->getAll())
        if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(item);
            labelMap && closing.controller->holdsMarksIn(*labelMap) && !m_savedLabelMaps->changed(*labelMap))
            saved.push_back(labelMap);
    // The panel goes first: it may still refer to its algorithm while it is destroyed.
    closing.dock->removeEventFilter(this);
    if (auto* scroll = qobject_cast<QScrollArea*>(closing.dock->widget())) scroll->takeWidget();
    closing.dock->setWidget(nullptr);
    delete closing.controller;
    for (SharedImageSet const* labelMap : saved)
        m_savedLabelMaps->markSaved(*labelMap, m_savedLabelMaps->path(labelMap));
    closing.algorithm.reset();
    delete closing.dock;
    return true;
}

void MainWindow::closeAllAlgorithms() {
    while (!m_open.empty()) removePanel(m_open.back().controller);
}

std::vector<AlgorithmController*> MainWindow::controllers() const {
    std::vector<AlgorithmController*> panels;
    for (OpenAlgorithm const& open : m_open) panels.push_back(open.controller);
    return panels;
}

Algorithm* MainWindow::algorithmOf(AlgorithmController const* panel) const {
    for (OpenAlgorithm const& open : m_open)
        if (panel && open.controller == panel) return open.algorithm.get();
    return nullptr;
}

QDockWidget* MainWindow::dockOf(AlgorithmController const* panel) const {
    for (OpenAlgorithm const& open : m_open)
        if (panel && open.controller == panel) return open.dock;
    return nullptr;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // A panel's dock was closed by the user: its unsaved work is asked about first, and Cancel
        // (or a save that did not happen) keeps the dock open.
        auto const open = std::find_if(m_open.begin(), m_open.end(), [watched](OpenAlgorithm const& entry) {
            return entry.dock == watched;
        });
        if (open != m_open.end() && !confirmPanelClose(open->controller)) {
            event->ignore();
            return true;
        }
        // Then its algorithm closes once the event is done with the dock, which is then destroyed;
        // the user has answered for the work.
        QPointer<QObject> const dock = watched;
        QTimer::singleShot(0, this, [this, dock] {
            for (OpenAlgorithm const& entry : m_open)
                if (dock && entry.dock == dock) {
                    removePanel(entry.controller);
                    return;
                }
        });
    }
    return MainWindowBase::eventFilter(watched, event);
}

void MainWindow::setLabelMapRenderer(LabelMapRendererFactory factory) {
    m_display->setLabelMapRendererFactory(factory);
}

void MainWindow::addViewTool(std::unique_ptr<ViewTool> tool) {
    if (!tool) return;
    ViewTool* added = tool.get();
    QAction* action = m_toolMenu->addAction(QString::fromStdString(added->name()));
    action->setCheckable(true);
    connect(action, &QAction::triggered, this, [this, added](bool checked) {
        if (checked)
            switchToolOn(added);
        else if (m_activeTool == added)
            switchToolOff();
    });
    m_tools.emplace_back(std::move(tool), action);
    refreshToolMenu();
}

std::vector<ViewTool*> MainWindow::tools() const {
    std::vector<ViewTool*> list;
    for (auto const& entry : m_tools) list.push_back(entry.first.get());
    return list;
}

ViewTool* MainWindow::tool(std::string const& name) const {
    for (auto const& entry : m_tools)
        if (entry.first->name() == name) return entry.first.get();
    return nullptr;
}

QAction* MainWindow::toolAction(ViewTool const* tool) const {
    for (auto const& entry : m_tools)
        if (tool && entry.first.get() == tool) return entry.second;
    return nullptr;
}

bool MainWindow::switchToolOn(ViewTool* tool) {
    if (!toolAction(tool)) return false;
    if (tool == m_activeTool) return true;
    switchToolOff();
    DataList const selection = selectedData();
    bool switchedOn = false;
    if (!tool->isCompatible(selection))
        reportError("Tools", "The tool " + tool->name() + " cannot work on the selected data");
    else if (!(switchedOn = tool->activate(selection, *m_display)))
        reportError("Tools", "The tool " + tool->name() + " could not be switched on");
    if (switchedOn) {
        m_activeTool = tool;
        m_toolData = selection;
    }
    refreshToolMenu();
    return switchedOn;
}

void MainWindow::switchToolOff() {
    if (!m_activeTool) return;
    ViewTool* tool = std::exchange(m_activeTool, nullptr);
    // A label map saved while the tool was on went to its file as the tool leaves it now: unchanged
    // since, it is still saved once the tool has taken its own values out.
    std::vector<SharedImageSet const*> saved;
    for (Data const* item : m_toolData)
        if (SharedImageSet const* labelMap = SavedLabelMaps::labelMapOf(item);
            labelMap && !m_savedLabelMaps->changed(*labelMap))
            saved.push_back(labelMap);
    m_toolData = DataList();
    tool->deactivate();
    for (SharedImageSet const* labelMap : saved)
        m_savedLabelMaps->markSaved(*labelMap, m_savedLabelMaps->path(labelMap));
    refreshToolMenu();
}

void MainWindow::refreshToolMenu() {
    DataList const selection = selectedData();
    for (auto const& [tool, action] : m_tools) {
        action->setEnabled(tool.get() == m_activeTool || tool->isCompatible(selection));
        action->setChecked(tool.get() == m_activeTool);
    }
    refreshUndoAction();
}

AlgorithmController* MainWindow::panelToUndo() const {
    // The panel opened last comes first: it is the one in front, whose edit is the likelier last.
    for (auto open = m_open.rbegin(); open != m_open.rend(); ++open)
        if (open->controller && open->controller->canUndo()) return open->controller;
    return nullptr;
}

bool MainWindow::canUndo() const {
    if (m_activeTool) return m_activeTool->canUndo();
    if (panelToUndo()) return true;
    std::vector<InteractiveView*> const views = m_display->allViews();
    return std::any_of(views.begin(), views.end(), viewCanUndo);
}

void MainWindow::refreshUndoAction() {
    if (m_undoAction) m_undoAction->setEnabled(canUndo());
}

bool MainWindow::undo() {
    if (m_activeTool) {
        bool const undone = m_activeTool->undo();
        refreshUndoAction();
        return undone;
    }
    // Without a tool of this menu, a panel's edit that its views do not take back (an in-place
    // run, an accepted result) goes first; else the undo key goes to what the panels placed in the
    // views (their stroke handlers answer it), the focused view first; the shortcut takes it before
    // the views do.
    if (AlgorithmController* panel = panelToUndo()) {
        bool const undone = panel->undo();
        refreshUndoAction();
        return undone;
    }
    std::vector<InteractiveView*> views = m_display->allViews();
    auto const focused = std::find(views.begin(), views.end(), QApplication::focusWidget());
    if (focused != views.end()) std::rotate(views.begin(), focused, focused + 1);
    for (InteractiveView* view : views) {
        if (!viewCanUndo(view)) continue;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier);
        if (view->deliverEvent(&press)) return true;
    }
    return false;
}

std::string MainWindow::undoFolder() {
    if (!m_undoDirectory) m_undoDirectory = std::make_unique<UndoDirectory>();
    return m_undoDirectory->path();
}

void MainWindow::addOutputs(Algorithm const& algorithm, std::vector<std::unique_ptr<Data>> outputs) {
    DataList added;
    for (auto& output : outputs) {
        std::string const name = output ? uniqueName(outputNameOf(*output, algorithm)) : std::string();
        added.add(m_dataModel->add(std::move(output), name));
    }
    if (!added.empty()) selectData(added);
}

void MainWindow::addOutputAnnotations(Algorithm* algorithm) {
    auto* source = dynamic_cast<AnnotationOutputInterface*>(algorithm);
    if (!source) return;
    Data* attachedTo = dataOf(*algorithm).getFirst();
    for (std::unique_ptr<InteractiveObject>& annotation : source->outputAnnotations())
        m_annotationModel->add(annotation.release(), attachedTo, -1);
}

}  // namespace Kalvenor
