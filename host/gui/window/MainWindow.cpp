#include "host/gui/window/MainWindow.h"

#include <QDockWidget>
#include <QFileInfo>
#include <QMenuBar>
#include <QStatusBar>

#include "host/app/SampleData.h"
#include "host/core/log/Log.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/data/model/OwningDataList.h"
#include "host/gui/controllers/AlgorithmControllerFactory.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/views/InteractiveView.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/io/MetaImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "App.MainWindow";
constexpr char const* kImageFilter = "MetaImage (*.mhd *.mha)";
constexpr char const* kOpenFolderKey = "kalvenor/openFolder";
constexpr char const* kSaveFolderKey = "kalvenor/saveFolder";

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

}  // namespace

MainWindow::MainWindow(std::vector<AlgorithmControllerFactory const*> controllerFactories, QWidget* parent)
    : QMainWindow(parent),
      m_controllerFactories(std::move(controllerFactories)),
      m_dataModel(std::make_unique<DataModel>()) {
    setWindowTitle("Kalvenor");
    m_display = new DisplayWidgetMulti(this);
    setCentralWidget(m_display);

    auto* dataDock = new QDockWidget(tr("Data"), this);
    dataDock->setObjectName("dataDock");
    m_dataWidget = new DataWidget(*m_dataModel, dataDock);
    dataDock->setWidget(m_dataWidget);
    addDockWidget(Qt::LeftDockWidgetArea, dataDock);

    m_panelDock = new QDockWidget(tr("Panel"), this);
    m_panelDock->setObjectName("panelDock");
    addDockWidget(Qt::RightDockWidgetArea, m_panelDock);
    m_panelDock->hide();

    for (InteractiveView* view : m_display->allViews())
        connect(view, &InteractiveView::statusTextChanged, statusBar(),
                [this](QString const& text) { statusBar()->showMessage(text); });
    connect(m_dataWidget, &DataWidget::selectedDataChanged, this, &MainWindow::onSelectionChanged);
    createMenus();
    resize(1280, 800);
}

MainWindow::~MainWindow() {
    closeAlgorithm();
    m_display->setVisibleData(DataList());
    // The data list and the views refer to the model's items: they go before the model.
    delete m_dataWidget;
    delete m_display;
}

void MainWindow::createMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), this, &MainWindow::chooseAndOpenImage, QKeySequence::Open);
    file->addAction(tr("&Save..."), this, &MainWindow::chooseAndSaveImage, QKeySequence::Save);
    file->addAction(tr("Open &sample"), this, &MainWindow::loadSample);
    file->addSeparator();
    file->addAction(tr("&Quit"), this, &QWidget::close, QKeySequence::Quit);
    m_algorithmMenu = menuBar()->addMenu(tr("&Algorithms"));
    connect(m_algorithmMenu, &QMenu::aboutToShow, this, &MainWindow::refreshAlgorithmMenu);
    rebuildAlgorithmMenu();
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

Data* MainWindow::addData(std::unique_ptr<Data> data, std::string const& name) {
    Data* added = m_dataModel->add(std::move(data), name);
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
    m_display->setVisibleData(selection);
    refreshAlgorithmMenu();
    if (m_controller) m_controller->onSelectedDataChanged(selection);
}

void MainWindow::reportError(std::string const& title, std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
    GUI::Dialogs::instance().warning(this, title, text);
}

bool MainWindow::openImage(std::string const& path) {
    std::unique_ptr<SharedImageSet> image = MetaImage::load(path);
    if (!image) {
        reportError("Open image", "Cannot open the image " + path);
        return false;
    }
    addData(std::move(image), QFileInfo(QString::fromStdString(path)).completeBaseName().toStdString());
    return true;
}

bool MainWindow::saveSelectedImage(std::string const& path) {
    std::vector<SharedImageSet*> const images = selectedData().getImages();
    if (images.empty()) {
        reportError("Save image", "Select an image to save");
        return false;
    }
    if (!MetaImage::save(*images.front(), path)) {
        reportError("Save image", "Cannot save the image to " + path);
        return false;
    }
    return true;
}

void MainWindow::chooseAndOpenImage() {
    std::string const path =
        GUI::Dialogs::instance().getOpenFileName(this, "Open image", kImageFilter, kOpenFolderKey);
    if (!path.empty()) openImage(path);
}

void MainWindow::chooseAndSaveImage() {
    std::string const path =
        GUI::Dialogs::instance().getSaveFileName(this, "Save image", kImageFilter, kSaveFolderKey);
    if (!path.empty()) saveSelectedImage(path);
}

void MainWindow::loadSample() {
    Data* volume = m_dataModel->add(SampleData::volume(), "Sample volume");
    m_dataModel->add(SampleData::labels(), "Sample labels");
    selectData(DataList({volume}));
}

AlgorithmController* MainWindow::openAlgorithm(std::string const& id) {
    AlgorithmFactory::Descriptor const descriptor = FactoryRegistry::get().algorithmDescriptor(id);
    if (descriptor.id.empty() || !descriptor.create) {
        reportError("Algorithm", "Unknown algorithm " + id);
        return nullptr;
    }
    DataList const selection = selectedData();
    std::unique_ptr<Algorithm> algorithm =
        descriptor.compatible && descriptor.compatible(selection) ? descriptor.create(selection) : nullptr;
    if (!algorithm) {
        reportError("Algorithm", "The algorithm " + descriptor.name + " cannot work on the selected data");
        return nullptr;
    }
    closeAlgorithm();
    m_algorithm = std::move(algorithm);
    AlgorithmController* controller = nullptr;
    for (AlgorithmControllerFactory const* factory : m_controllerFactories)
        if (factory && (controller = factory->create(m_algorithm.get()))) break;
    if (!controller || !dynamic_cast<QWidget*>(controller)) {
        delete controller;
        auto* panel = new DefaultAlgorithmController(m_algorithm.get());
        panel->setOutputHandler([this](OwningDataList outputs) { addOutputs(outputs.extractAll()); });
        controller = panel;
    }
    m_controller = controller;
    controller->setDisplayWidget(m_display);
    m_panelDock->setWindowTitle(QString::fromStdString(m_algorithm->factoryInfo().name));
    m_panelDock->setWidget(dynamic_cast<QWidget*>(controller));
    m_panelDock->show();
    controller->init();
    return controller;
}

void MainWindow::closeAlgorithm() {
    // The panel goes first: it may still refer to its algorithm while it is destroyed.
    if (m_controller) {
        m_panelDock->setWidget(nullptr);
        delete m_controller;
        m_controller = nullptr;
        m_panelDock->hide();
    }
    m_algorithm.reset();
}

void MainWindow::addOutputs(std::vector<std::unique_ptr<Data>> outputs) {
    DataList added;
    for (auto& output : outputs) {
        std::string const name = output ? output->name() : std::string();
        added.add(m_dataModel->add(std::move(output), name));
    }
    if (!added.empty()) selectData(added);
}

}  // namespace Kalvenor
