/*
 * Builds the panel, passes its settings to the renderer, and saves and restores them. The renderer
 * holds the drawing values and the panel only the hide flag; the widgets are copies that updateGUI
 * refreshes without feeding them back. Signals of the structures view lead to updateFilterModel,
 * which keeps the data list in step with the flag. Widgets and renderer exist only after init, and
 * the renderer only with a display widget, so other methods test for them.
 */
#include "seg/structures/StructuresViewAlgorithmController.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "host/app/Framework.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/services/Dialogs.h"
#include "host/gui/services/QtHelpers.h"
#include "host/gui/widgets/DataFilterModel.h"
#include "host/gui/widgets/DataWidget.h"
#include "host/gui/widgets/DoubleAdjusterWidget.h"
#include "host/gui/window/MainWindowBase.h"
#include "labeling/LabelingController.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructuresView.h"
#include "seg/structures/StructuresViewAlgorithm.h"
#include "seg/structures/StructuresViewRenderer.h"
#include "seg/structures/StructuresViewWidget.h"

namespace Kalvenor::Seg {

// Only stores the algorithm; init does the building.
StructuresViewAlgorithmController::StructuresViewAlgorithmController(StructuresViewAlgorithm* algorithm)
    : QWidget(nullptr), AlgorithmController(algorithm), m_algorithm(algorithm) {}

StructuresViewAlgorithmController::~StructuresViewAlgorithmController() {
    // Lets updates that are already queued run while the panel is still whole. Those that arrive
    // after the next line find the weak pointer expired and do nothing.
    QCoreApplication::processEvents();
    m_alive.reset();
    // With the flag off, updateFilterModel takes the label maps out of the hidden set. Otherwise
    // they would stay hidden in the data list with no panel left to show them.
    m_hideLabelMaps = false;
    updateFilterModel();
    delete m_renderer;
    m_renderer = nullptr;
}

StructuresView* StructuresViewAlgorithmController::view() const {
    return m_algorithm ? &m_algorithm->view() : nullptr;
}

void StructuresViewAlgorithmController::init() {
    if (!m_algorithm) return;
    // An algorithm that was created with label maps of its own keeps them, since setDataModel
    // would replace them by those of the model.
    if (view()->labelMaps().empty() && mainWindow()) m_algorithm->setDataModel(&mainWindow()->dataModel());
    view()->structureAdded.connect(this, [this](Structure*) { updateFilterModel(); });
    std::weak_ptr<int> alive = m_alive;
    // The update is handed to the main thread and may run after the panel is gone, so the weak
    // pointer is tested before `this` is used.
    view()->structureRemoved.connect(this, [this, alive](Structure*) {
        QtHelpers::runOnMainThread([this, alive] {
            if (!alive.expired()) updateFilterModel();
        });
    });
    // Without a display widget there is no renderer, and the drawing settings then have no effect.
    if (displayWidget()) {
        delete m_renderer;
        m_renderer = new StructuresViewRenderer(*displayWidget());
        m_renderer->setStructuresView(view());
    }

    auto* layout = new QGridLayout(this);
    m_tableWidget = new StructuresViewWidget(displayWidget(), m_algorithm);
    m_tableWidget->setStructuresView(view());
    layout->addWidget(m_tableWidget, 0, 0, 1, 2);

    auto* buttons = new QHBoxLayout;
    auto* createButton = new QPushButton(tr("Create New Label Map"));
    auto* detectButton = new QPushButton(tr("Detect Structures"));
    buttons->addWidget(createButton);
    buttons->addWidget(detectButton);
    layout->addLayout(buttons, 1, 0, 1, 2);

    auto* checks = new QHBoxLayout;
    m_hideCheckBox = new QCheckBox(tr("Hide in Data Model"));
    m_meshCheckBox = new QCheckBox(tr("Use Meshes for Visualization"));
    checks->addWidget(m_hideCheckBox);
    checks->addWidget(m_meshCheckBox);
    layout->addLayout(checks, 11, 0, 1, 2);

    m_thicknessAdjuster = new DoubleAdjusterWidget(0.0, 5.0, 0.1);
    m_thicknessAdjuster->spinBox()->setSuffix("px");
    layout->addWidget(new QLabel("Outline Thickness"), 20, 0);
    layout->addWidget(m_thicknessAdjuster, 20, 1);
    m_opacityAdjuster = new DoubleAdjusterWidget(0.0, 1.0, 0.01);
    layout->addWidget(new QLabel("Fill Opacity"), 21, 0);
    layout->addWidget(m_opacityAdjuster, 21, 1);

    // Shares its handler with the table's edit signal; null stands for no particular structure.
    connect(createButton, &QPushButton::clicked, this, [this] { triggerSegmentationAlgo(nullptr); });
    connect(detectButton, &QPushButton::clicked, this, [this] { m_algorithm->detectLabels(); });
    // The renderer is tested when the value changes, not when connecting, because it can be
    // missing.
    connect(m_thicknessAdjuster, &DoubleAdjusterWidget::valueChanged, this, [this](double value) {
        if (m_renderer) m_renderer->setLineThicknessPx(value);
    });
    connect(m_opacityAdjuster, &DoubleAdjusterWidget::valueChanged, this, [this](double value) {
        if (m_renderer) m_renderer->setLabelRendererOpacity(value);
    });
    // The state is 0 when unchecked, so any other value means hide.
    connect(m_hideCheckBox, &QCheckBox::stateChanged, this,
            [this](int state) { setHideLabelMapsInDataModel(state != 0); });
    // The widgets are read back because the renderer stays in isoline mode when it can start no
    // thread for the meshes. The box then returns to unchecked.
    connect(m_meshCheckBox, &QCheckBox::stateChanged, this, [this](int state) {
        if (m_renderer) m_renderer->setUseMeshBasedVisualization(state != 0);
        updateGUI();
    });
    connect(m_tableWidget, &StructuresViewWidget::editStructureSignal, this,
            &StructuresViewAlgorithmController::triggerSegmentationAlgo);

    // The widgets still show their own initial values here and take over those of the renderer.
    // The hide flag starts as true, so the second call hides the label maps as soon as the panel
    // opens.
    updateGUI();
    updateFilterModel();
}

void StructuresViewAlgorithmController::setHideLabelMapsInDataModel(bool hide) {
    if (hide == m_hideLabelMaps) return;
    m_hideLabelMaps = hide;
    updateFilterModel();
}

void StructuresViewAlgorithmController::updateGUI() {
    // A null adjuster means that init has not built the widgets yet, which happens when configure
    // is called first.
    if (!m_thicknessAdjuster) return;
    if (m_renderer) {
        // Set silently, because valueChanged would otherwise send the value straight back to the
        // renderer.
        QtHelpers::setSilent(m_thicknessAdjuster,
                             [this] { m_thicknessAdjuster->setValue(m_renderer->lineThicknessPx()); });
        QtHelpers::setSilent(m_opacityAdjuster,
                             [this] { m_opacityAdjuster->setValue(m_renderer->labelRendererOpacity()); });
        QtHelpers::setSilent(
            m_meshCheckBox, [this] { m_meshCheckBox->setChecked(m_renderer->usesMeshBasedVisualization()); });
    }
    // Outside the renderer block, since the hide flag belongs to the panel and is valid without a
    // renderer.
    QtHelpers::setSilent(m_hideCheckBox, [this] { m_hideCheckBox->setChecked(m_hideLabelMaps); });
}

void StructuresViewAlgorithmController::updateFilterModel() {
    MainWindowBase* window = mainWindow();
    DataWidget* dataWidget = window ? window->dataWidget() : nullptr;
    if (!dataWidget || !m_algorithm) return;
    DataFilterModel* filter = dataWidget->filterModel();
    // Starts from the present set and touches only the view's label maps, so entries hidden for
    // other reasons survive. Calling it again without a change gives the same set.
    std::set<Data*> hidden = filter->filterOutData();
    for (SharedImageSet* labelMap : view()->labelMaps()) {
        if (m_hideLabelMaps)
            hidden.insert(labelMap);
        else
            hidden.erase(labelMap);
    }
    filter->setFilterOutData(hidden);
}

void StructuresViewAlgorithmController::triggerSegmentationAlgo(Structure* structure) {
    MainWindowBase* window = mainWindow();
    if (!window) return;
    DataList data = window->selectedData();
    // A selection is required even when a structure is given, because its label map is only added
    // to the selected data.
    if (data.empty()) {
        GUI::Dialogs::instance().information(
            window, "Data", "No data selected. Please select a data-set before creating a new structure.");
        return;
    }
    if (structure) data.add(&structure->labelMap());
    // When this plugin is loaded it takes the request alone: if its algorithm can not be created,
    // the error is logged and the labeling tool is not tried instead.
    if (Framework::queryLoadedPlugin("KalvenorUmbrin")) {
        std::unique_ptr<Algorithm> algorithm =
            FactoryRegistry::get().instantiateAlgorithm("Umbrin.SegmentationPanel", data);
        if (algorithm)
            window->openAlgorithm(algorithm.release());
        else
            KALVENOR_LOG(Log::Error, "", "Could not create new segmentation toolbox instance!");
        return;
    }
    std::unique_ptr<Algorithm> algorithm = FactoryRegistry::get().instantiateAlgorithm("Seg.Labeling", data);
    if (!algorithm) {
        KALVENOR_LOG(Log::Error, "", "Could not create new labeling algo instance!");
        return;
    }
    // Read before the tool opens, so the structure is not dereferenced once other code has run.
    int const label = structure ? structure->labelValue() : 0;
    window->openAlgorithm(algorithm.release());
    // The controller can be looked up only after openAlgorithm has made it. If none is found, or
    // it has another type, the tool stays open with its own label choice.
    if (structure)
        if (auto* labeling = dynamic_cast<LabelingController*>(window->findController("Labeling")))
            labeling->setLabelIndex(label);
}

void StructuresViewAlgorithmController::configuration(Properties* properties) const {
    if (!properties) return;
    properties->setParam("hideLabelMapsInDataModel", m_hideLabelMaps, true);
    if (m_renderer) {
        properties->setParam("labelRendererOpacity", m_renderer->labelRendererOpacity());
        properties->setParam("lineThicknessPx", m_renderer->lineThicknessPx());
        properties->setParam("usesMeshBasedVisualization", m_renderer->usesMeshBasedVisualization());
    }
    // Leaves before the sub-properties are made, so no empty mapping is stored.
    if (!m_algorithm || m_algorithm->referenceImages().empty() || !mainWindow()) return;
    std::vector<SharedImageSet*> const images = mainWindow()->dataModel().getAll(0, 0).getImages(0, 0);
    // Compares addresses only. An image in the table may have left the model, so name() is called
    // on an entry only after both of its pointers were found among the model's images.
    auto known = [&images](SharedImageSet const* image) {
        return std::find(images.begin(), images.end(), image) != images.end();
    };
    // Pairs are stored by name, since addresses mean nothing in another session.
    Properties* mapping = properties->addSubProperties("ReferenceImageMapping");
    for (auto const& [labelMap, reference] : m_algorithm->referenceImages())
        if (known(labelMap) && known(reference)) mapping->setParam(labelMap->name(), reference->name());
}

void StructuresViewAlgorithmController::configure(Properties const* properties) {
    if (!properties) return;
    properties->param("hideLabelMapsInDataModel", m_hideLabelMaps);
    if (m_renderer) {
        // One variable serves both numbers; each setter is called only when its own key was read.
        double value = 0.0;
        bool mesh = false;
        if (properties->param("labelRendererOpacity", value)) m_renderer->setLabelRendererOpacity(value);
        if (properties->param("lineThicknessPx", value)) m_renderer->setLineThicknessPx(value);
        if (properties->param("usesMeshBasedVisualization", mesh))
            m_renderer->setUseMeshBasedVisualization(mesh);
    }
    if (m_algorithm) {
        // The stored mapping replaces the present one; without a stored mapping the table ends up
        // empty.
        m_algorithm->referenceImages().clear();
        Properties const* mapping = properties->subProperties("ReferenceImageMapping");
        if (mapping && mainWindow()) {
            std::vector<SharedImageSet*> const images =
                mainWindow()->dataModel().getAll(0, 0).getImages(0, 0);
            // The first image with the name wins, so images that share a name can not be told
            // apart here.
            auto named = [&images](std::string const& name) -> SharedImageSet* {
                for (SharedImageSet* image : images)
                    if (image->name() == name) return image;
                return nullptr;
            };
            // The key is the name of the label map and the value that of its reference image. Both
            // must be in the model already; a pair with an unknown name is skipped.
            for (auto const& param : mapping->params()) {
                std::string referenceName;
                if (!mapping->param(param.key, referenceName)) continue;
                SharedImageSet* labelMap = named(param.key);
                SharedImageSet* reference = named(referenceName);
                // Goes through addReferenceImage rather than the table itself, so the entry also
                // leaves when its label map is deleted.
                if (labelMap && reference) m_algorithm->addReferenceImage(labelMap, reference);
            }
        }
    }
    // The flag was written directly above, without setHideLabelMapsInDataModel, so the data list
    // is brought in step here.
    updateFilterModel();
    updateGUI();
}

}  // namespace Kalvenor::Seg
