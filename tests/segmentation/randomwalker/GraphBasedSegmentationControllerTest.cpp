#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/drawables/GlSpline.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/ImageView2D.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/TestMainWindow.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "seg/tools/GlLabelRenderer.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphBasedSegmentationController.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

bool inSquare(int x, int y) {
    return x >= 7 && x <= 12 && y >= 7 && y <= 12;
}

/// The panel on a segmentation of a 2D square (or a 3D ball), placed in a test window.
struct Panel {
    std::unique_ptr<SharedImageSet> image, labels;
    std::unique_ptr<GraphBasedSegmentation> algorithm;
    TestMainWindow window;
    std::unique_ptr<GraphBasedSegmentationController> panel;

    /// The panel on a segmentation of `intensities` with the seeds `seedImage`.
    Panel(std::unique_ptr<TypedImage<float>> intensities,
          std::unique_ptr<TypedImage<unsigned char>> seedImage)
        : image(setOf(std::move(intensities), nonIdentityMatrix(1))),
          labels(setOf(std::move(seedImage), nonIdentityMatrix(1))) {
        open();
    }

    explicit Panel(bool volume = false) {
        if (volume) {
            image = setOf(
                typedImage<float>({16, 16, 12},
                                  [](int x, int y, int z, int) {
                                      return (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(8, 8, 6)).norm() < 4
                                                 ? 200.0
                                                 : 10.0;
                                  }),
                nonIdentityMatrix(1));
            labels = setOf(seeds({16, 16, 12}, {{{8, 8, 6}, 1}, {{1, 1, 1}, 2}, {{14, 14, 10}, 2}}),
                           nonIdentityMatrix(1));
        } else {
            image = setOf(typedImage<float>({20, 20, 1}, [](int x, int y, int,
                                                            int) { return inSquare(x, y) ? 200.0 : 10.0; }),
                          nonIdentityMatrix(1));
            labels = setOf(seeds({20, 20, 1}, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}}),
                           nonIdentityMatrix(1));
        }
        open();
    }
    void open() {
        algorithm = std::make_unique<GraphBasedSegmentation>(image.get(), labels.get(), nullptr);
        algorithm->verbose = false;
        panel = std::make_unique<GraphBasedSegmentationController>(algorithm.get());
        panel->setMainWindow(&window);
        panel->init();
    }
    /// The panel's widgets, found by their names.
    struct Form {
        QWidget* panel;
        template <typename W>
        W* get(char const* name) const {
            W* found = panel->findChild<W*>(name);
            EXPECT_NE(found, nullptr) << name;
            return found;
        }
    };
    Form form() { return Form{panel.get()}; }
};

}  // namespace

// The controller factory gives the algorithm its own panel.
TEST(GraphBasedSegmentationController, IsTheAlgorithmsPanel) {
    Panel p;
    SegAlgorithmControllerFactory factory;
    std::unique_ptr<AlgorithmController> made(factory.create(p.algorithm.get()));
    EXPECT_NE(dynamic_cast<GraphBasedSegmentationController*>(made.get()), nullptr);
}

// The form as it opens: texts, ranges and defaults; the image is selected in the window.
TEST(GraphBasedSegmentationController, FormDefaults) {
    Panel p;
    auto const form = p.form();
    EXPECT_EQ(p.panel->objectName(), "GraphBasedSegmentationController");
    EXPECT_EQ(p.panel->windowTitle(), "Graph Segmentation");
    EXPECT_TRUE(p.panel->property("expandable").toBool());
    ASSERT_EQ(form.get<QComboBox>("comboBoxSolver")->count(), 8);
    EXPECT_EQ(form.get<QComboBox>("comboBoxSolver")->itemText(0), "LLT-Float");
    EXPECT_EQ(form.get<QComboBox>("comboBoxSolver")->itemText(7), "[Vienna] BiCGSTAB-GPU (LGPL)");
    EXPECT_EQ(form.get<QComboBox>("comboBoxSolver")->currentIndex(), 4);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxAdaptiveness")->value(), 100.0);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxAdaptiveness")->maximum(), 999.0);
    EXPECT_EQ(form.get<QSpinBox>("spinBoxIterations")->value(), 200);
    EXPECT_EQ(form.get<QSpinBox>("spinBoxIterations")->singleStep(), 10);
    EXPECT_TRUE(form.get<QCheckBox>("checkBoxAutoCrop")->isChecked());
    EXPECT_EQ(form.get<QSpinBox>("spinBoxMinLevel")->value(), 1);
    EXPECT_EQ(form.get<QSpinBox>("spinBoxNumLevels")->maximum(), 99);
    EXPECT_EQ(form.get<QSpinBox>("spinBoxSuperpixels")->value(), 2000);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxSPAdaptiveness")->value(), 2.0);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxSmoothness")->value(), 1.0);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxExportResolution")->value(), 0.0);
    EXPECT_EQ(form.get<QDoubleSpinBox>("doubleSpinBoxExportResolution")->decimals(), 3);
    EXPECT_EQ(form.get<QPushButton>("pushButtonAnnotation")->text(), "Extract Annotation");
    ASSERT_EQ(p.window.selectedData().size(), 1);
    EXPECT_EQ(p.window.selectedData().getImage(0, 0), p.image.get());
}

// The solver list switches the iteration widgets; the superpixel box its three widgets.
TEST(GraphBasedSegmentationController, WidgetStates) {
    Panel p;
    auto const form = p.form();
    EXPECT_FALSE(form.get<QSpinBox>("spinBoxSuperpixels")->isEnabled());
    EXPECT_FALSE(form.get<QLabel>("labelSpAdaptiveness")->isEnabled());
    form.get<QComboBox>("comboBoxSolver")->setCurrentIndex(0);
    EXPECT_FALSE(form.get<QSpinBox>("spinBoxIterations")->isEnabled());
    EXPECT_FALSE(form.get<QLabel>("labelIterations")->isEnabled());
    form.get<QComboBox>("comboBoxSolver")->setCurrentIndex(2);
    EXPECT_TRUE(form.get<QSpinBox>("spinBoxIterations")->isEnabled());
    form.get<QCheckBox>("checkBoxSuperpixels")->click();
    EXPECT_TRUE(form.get<QSpinBox>("spinBoxSuperpixels")->isEnabled());
    EXPECT_TRUE(form.get<QDoubleSpinBox>("doubleSpinBoxSPAdaptiveness")->isEnabled());
    EXPECT_TRUE(form.get<QLabel>("labelSpAdaptiveness")->isEnabled());
    form.get<QCheckBox>("checkBoxSuperpixels")->click();
    EXPECT_FALSE(form.get<QSpinBox>("spinBoxSuperpixels")->isEnabled());
}

// "Compute" with the form as it opens runs the segmentation with the panel's settings.
TEST(GraphBasedSegmentationController, ComputeCopiesTheForm) {
    Panel p;
    p.form().get<QPushButton>("pushButtonCompute")->click();
    GraphBasedSegmentation const& algorithm = *p.algorithm;
    EXPECT_EQ(algorithm.solverId, 4);
    EXPECT_EQ(algorithm.solverIterations, 200);
    EXPECT_EQ(algorithm.solverTolerance, 1e-8);
    EXPECT_EQ(algorithm.adaptiveness, 100.0);
    EXPECT_TRUE(algorithm.autoCrop);
    EXPECT_EQ(algorithm.numLevels, 1);
    EXPECT_EQ(algorithm.minLevel, 1);
    EXPECT_FALSE(algorithm.superpixels);
    EXPECT_EQ(algorithm.status(), 0);
    auto const& labels = static_cast<TypedImage<unsigned char> const&>(*p.labels->mem(0));
    EXPECT_EQ(labels.value(7, 7), 255);

    p.form().get<QPushButton>("pushButtonSetLabel")->click();
    EXPECT_EQ(labels.value(10, 10), 1);
    EXPECT_EQ(labels.value(0, 0), 2);
}

// "Probabilities" hands the map to the data model once; "Clear" removes the marker.
TEST(GraphBasedSegmentationController, ProbabilitiesAndClear) {
    Panel p;
    p.form().get<QPushButton>("pushButtonCompute")->click();
    p.form().get<QPushButton>("pushButtonClear")->click();
    auto const& labels = static_cast<TypedImage<unsigned char> const&>(*p.labels->mem(0));
    EXPECT_EQ(labels.value(7, 7), 0);
    p.form().get<QPushButton>("pushButtonProbabilities")->click();
    p.form().get<QPushButton>("pushButtonProbabilities")->click();
    ASSERT_EQ(p.window.dataModel().size(), 1);
    EXPECT_EQ(p.window.dataModel().getAll(0, 0).getImage(0, 0)->name(), "Probability");
}

// "Extract Annotation": contours named "Contour" for a 2D image, a mesh named "Segmentation" for a
// volume, attached to the image; before a run only an error.
TEST(GraphBasedSegmentationController, ExtractsAnnotations) {
    {
        Panel p;
        Log::ScopedCapture log;
        p.form().get<QPushButton>("pushButtonAnnotation")->click();
        EXPECT_TRUE(
            log.contains("Impossible to generate contours - please run the segmentation first", Log::Error));
        EXPECT_EQ(p.window.annotationModel().size(), 0);
        p.form().get<QPushButton>("pushButtonCompute")->click();
        p.form().get<QPushButton>("pushButtonAnnotation")->click();
        ASSERT_EQ(p.window.annotationModel().size(), 1);
        InteractiveObject* contour = p.window.annotationModel().getAll().front();
        auto* spline = dynamic_cast<GlSpline*>(contour->object());
        ASSERT_NE(spline, nullptr);
        EXPECT_EQ(spline->name(), "Contour");
        EXPECT_EQ(p.window.annotationModel().dataOf(contour), p.image.get());
    }
    {
        Panel p(true);
        Log::ScopedCapture log;
        p.form().get<QPushButton>("pushButtonAnnotation")->click();
        EXPECT_TRUE(
            log.contains("Impossible to generate mesh - please run the segmentation first", Log::Error));
        p.form().get<QPushButton>("pushButtonCompute")->click();
        ASSERT_EQ(p.algorithm->status(), 0);
        p.form().get<QPushButton>("pushButtonAnnotation")->click();
        ASSERT_EQ(p.window.annotationModel().size(), 1);
        auto* mesh = dynamic_cast<GlMesh*>(p.window.annotationModel().getAll().front()->object());
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->name(), "Segmentation");
        EXPECT_TRUE(mesh->materialsEnabled());
        EXPECT_EQ(mesh->surfaceColor(), Eigen::Vector4f(0.8f, 0.8f, 0.0f, 1.0f));
        EXPECT_EQ(mesh->lineWidth(), 2.0f);
        ASSERT_NE(mesh->mesh(), nullptr);
        EXPECT_TRUE(mesh->mesh()->isClosed());
    }
}

// The panel selects the image alone, so it draws the label frame that runs work on (the one of the
// image's focused frame) itself: in the 2D view of an image, in the slice views of a volume, while
// the algorithm's data is selected.
TEST(GraphBasedSegmentationController, DrawsTheLabelFrameOfTheFocusedImageFrameWhileItsDataIsSelected) {
    TestMainWindow window(TestMainWindow::WithDisplay);
    DisplayWidgetMulti& display = *window.display();
    auto image = setOf(typedImage<float>({20, 20, 1}, [](int, int, int, int) { return 10.0; }));
    image->add(frameOf(typedImage<float>({20, 20, 1}, [](int, int, int, int) { return 20.0; })));
    auto labels = setOf(seeds({20, 20, 1}, {{{9, 9, 0}, 1}}));
    labels->add(frameOf(seeds({20, 20, 1}, {{{2, 2, 0}, 2}})));
    GraphBasedSegmentation algorithm(image.get(), labels.get(), nullptr);
    auto panel = std::make_unique<GraphBasedSegmentationController>(&algorithm);
    panel->setMainWindow(&window);
    panel->setDisplayWidget(&display);
    panel->init();
    GlObject const* renderer = panel->labelRenderer();
    ASSERT_EQ(window.selectedData().size(), 1);
    EXPECT_EQ(window.selectedData()[0], image.get());
    EXPECT_EQ(panel->views(), (std::vector<InteractiveView*>{display.view2D(0)}));
    EXPECT_TRUE(display.view2D(0)->glView()->hasObject(renderer));
    EXPECT_FALSE(display.viewSlice(0)->glView()->hasObject(renderer));
    EXPECT_EQ(panel->labelRenderer()->labelMap(), labels->get(0));
    EXPECT_NEAR(panel->labelRenderer()->opacity(), 0.5, 1e-12);

    image->setFocus(1);
    EXPECT_EQ(panel->labelRenderer()->labelMap(), labels->get(1)) << "the overlay follows the image's frame";
    panel->onSelectedDataChanged(DataList());
    EXPECT_FALSE(display.view2D(0)->glView()->hasObject(renderer));
    panel->onSelectedDataChanged(DataList({labels.get()}));
    EXPECT_TRUE(display.view2D(0)->glView()->hasObject(renderer));
    panel.reset();
    EXPECT_FALSE(display.view2D(0)->glView()->hasObject(renderer)) << "the panel takes its overlay along";

    Panel volume(true);
    volume.panel->setDisplayWidget(&display);
    volume.panel->init();
    EXPECT_EQ(volume.panel->views(), (std::vector<InteractiveView*>{
                                         display.viewSlice(0), display.viewSlice(1), display.viewSlice(2)}));
    for (InteractiveView* view : volume.panel->views())
        EXPECT_TRUE(view->glView()->hasObject(volume.panel->labelRenderer()));
}

namespace {

/// Buttons clicked on the first frame of a two-frame map, and what its own 255 outside the runs'
/// crop box holds afterwards.
struct MarkerCase {
    char const* name;
    std::vector<char const*> buttons;
    int ownAfter;
};

void PrintTo(MarkerCase const& markerCase, std::ostream* out) {
    *out << markerCase.name;
}

class GraphBasedSegmentationControllerMarker : public ::testing::TestWithParam<MarkerCase> {};

std::vector<unsigned char> valuesOf(SharedImageSet const& labels, int frame) {
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labels.mem(frame));
    return std::vector<unsigned char>(values.pointer(), values.pointer() + values.elementCount());
}

}  // namespace

// The contour of the panel's runs leaves the copies of its label map written to files and, when the
// panel goes, every frame of the map, each pixel getting back what the marker covered there; 255s of
// the map's own stay ("Clear" gives back what the marker covers in the frame it works on) unless
// "Set As Label" burnt labels in over them.
TEST_P(GraphBasedSegmentationControllerMarker, RunsLeaveNoContourBehindButTheMapsOwn255Stays) {
    Eigen::Vector3i const size(32, 32, 1), own(28, 28, 0), ownInSecondFrame(9, 9, 0);
    auto square = [](int x, int y, int, int) { return inSquare(x, y) ? 200.0 : 10.0; };
    auto image = setOf(typedImage<float>(size, square));
    image->add(frameOf(typedImage<float>(size, square)));
    auto labels = setOf(seeds(size, {{{9, 9, 0}, 1}, {{2, 2, 0}, 2}, {{17, 17, 0}, 2}, {own, 255}}));
    labels->add(frameOf(seeds(size, {{ownInSecondFrame, 255}})));
    GraphBasedSegmentation algorithm(image.get(), labels.get(), nullptr);
    algorithm.verbose = false;
    TestMainWindow window;
    auto panel = std::make_unique<GraphBasedSegmentationController>(&algorithm);
    panel->setMainWindow(&window);
    panel->init();
    std::vector<unsigned char> const given = valuesOf(*labels, 0);
    for (char const* name : GetParam().buttons)
        for (QPushButton* button : panel->findChildren<QPushButton*>())
            if (button->text() == name) button->click();
    std::vector<unsigned char> const first = valuesOf(*labels, 0);
    if (!GetParam().buttons.empty()) {
        ASSERT_EQ(algorithm.status(), 0);
    }
    if (!GetParam().buttons.empty() && std::string(GetParam().buttons.back()) == "Compute") {
        ASSERT_GT(std::count(first.begin(), first.end(), 255), 5) << "the run drew no contour";
    }

    // Nothing but the runs wrote into the map here: where it holds 255, the marker covers what the
    // map held before the first run; seeds, burnt-in labels and the map's own 255 stay.
    std::vector<unsigned char> expected = first;
    int const ownIndex = own.x() + size.x() * own.y();
    for (std::size_t i = 0; i < expected.size(); ++i)
        if (expected[i] == 255) expected[i] = given[i];
    EXPECT_EQ(expected[std::size_t(ownIndex)], GetParam().ownAfter);
    std::unique_ptr<SharedImageSet> const copy = labels->clone();
    panel->removeMarks(*labels, *copy);
    EXPECT_TRUE(valuesOf(*copy, 0) == expected) << "the written copy";
    EXPECT_TRUE(valuesOf(*labels, 0) == first) << "the map keeps the contour while the panel is open";

    panel.reset();
    EXPECT_TRUE(valuesOf(*labels, 0) == expected) << "the map the panel left";
    std::vector<unsigned char> const second = valuesOf(*labels, 1);
    EXPECT_EQ(std::count(second.begin(), second.end(), 255), 1);
    EXPECT_EQ(second[std::size_t(ownInSecondFrame.x() + size.x() * ownInSecondFrame.y())], 255);
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, GraphBasedSegmentationControllerMarker,
    ::testing::Values(MarkerCase{"no run", {}, 255}, MarkerCase{"Compute", {"Compute"}, 255},
                      MarkerCase{"Compute twice", {"Compute", "Compute"}, 255},
                      MarkerCase{"Compute, Clear", {"Compute", "Clear"}, 255},
                      MarkerCase{"Compute, Clear, Compute", {"Compute", "Clear", "Compute"}, 255},
                      MarkerCase{"Compute, Set As Label", {"Compute", "Set As Label"}, 2}));

// "Set As Label" burns in the object of the run that gave the result, within that run's crop box.
// With seeds in one or two slices of a volume the run's contour covers every inside seed, so a
// second "Compute" finds only the outside seeds: it crops to them, away from the object, and ends
// without a result.
TEST(GraphBasedSegmentationController, SetAsLabelAfterAComputeWithoutResultKeepsTheFirstRunsObject) {
    for (int slices : {1, 2}) {
        SCOPED_TRACE(std::to_string(slices) + " seed slices");
        Panel p(ThinSeeds::volume(), ThinSeeds::seeds(slices));
        QPushButton* compute = p.form().get<QPushButton>("pushButtonCompute");
        compute->click();
        ASSERT_EQ(p.algorithm->status(), 0);
        auto const& probability =
            static_cast<TypedImage<float> const&>(*p.algorithm->probabilitySet()->mem(0));
        Eigen::Vector3i const box = p.algorithm->cropOffset();
        std::vector<unsigned char> const expected =
            acceptedObject(probability, box, p.algorithm->cropSize(), 1);
        ASSERT_GT(std::count(expected.begin(), expected.end(), 1), 30 * slices) << "the run found no object";

        {
            Log::ScopedCapture log;
            compute->click();
            EXPECT_EQ(p.algorithm->status(), 1);
            EXPECT_TRUE(log.contains("Error in graph segmentation", Log::Error));
        }
        ASSERT_NE(p.algorithm->cropOffset(), box) << "the crop box stayed where the object is";
        p.form().get<QPushButton>("pushButtonSetLabel")->click();
        auto const& labels = static_cast<TypedImage<unsigned char> const&>(*p.labels->mem(0));
        std::vector<unsigned char> const accepted(labels.pointer(), labels.pointer() + labels.elementCount());
        EXPECT_EQ(std::count(accepted.begin(), accepted.end(), 1),
                  std::count(expected.begin(), expected.end(), 1));
        EXPECT_TRUE(accepted == expected);
    }
}
