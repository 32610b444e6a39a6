/*
 * Runs one segmentation from loading the sample to the extracted surface and checks the result
 * after each stage. Work is started by clicking the panel's buttons, while results are read back
 * from the label image, the algorithm's crop and the annotation model. The stages build on each
 * other: computing marks an outline with 255, accepting leaves label 1 in its place, and the mesh
 * comes last.
 */
#include <gtest/gtest.h>

#include <QPushButton>
#include <algorithm>

#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "host/gui/annotations/AnnotationModel.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/input/InteractiveObject.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/GlTestEnvironment.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"
#include "segmentation/randomwalker/GraphBasedSegmentation.h"
#include "segmentation/randomwalker/GraphBasedSegmentationController.h"

using namespace Kalvenor;

// The application on its sample: select the volume and its seed labels, open "Graph-based
// Segmentation" from the plug-in, compute, accept and extract the surface, all from the panel.
TEST(GraphBasedSegmentationApp, SegmentsTheSampleFromThePanel) {
    ASSERT_TRUE(GlTestEnvironment::require());
    GUI::ScriptedDialogs dialogs;
    dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
    // The returned pointer is kept because it is what removes this factory from the global
    // registry at the end.
    AlgorithmFactory* registered =
        FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(), "seg-app-test");
    // Stays outside the inner block because the window is given its address; the window must be
    // gone before this object and before the factory is removed.
    SegAlgorithmControllerFactory controllers;
    {
        MainWindow window({&controllers});
        window.loadSample();
        auto all = window.dataModel().getAll();
        ASSERT_EQ(all.size(), 2);
        auto* volume = dynamic_cast<SharedImageSet*>(all[0]);
        auto* labels = dynamic_cast<SharedImageSet*>(all[1]);
        window.selectData(DataList({volume, labels}));
        AlgorithmController* opened = window.openAlgorithm("Seg.GraphBasedSegmentation");
        auto* panel = dynamic_cast<GraphBasedSegmentationController*>(opened);
        ASSERT_NE(panel, nullptr);
        // ASSERT_NE returns from this lambda only, so after a missing button the test still goes
        // on to its next step.
        auto click = [&](char const* name) {
            auto* button = panel->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr) << name;
            button->click();
        };
        // Fetches the frame on each call, so it counts what the latest click left there.
        auto count = [&](unsigned char value) {
            auto const& frame = static_cast<TypedImage<unsigned char> const&>(*labels->mem(0));
            return std::count(frame.pointer(), frame.pointer() + frame.elementCount(), value);
        };
        click("pushButtonCompute");
        EXPECT_GT(count(255), 50) << "the run marks the object's outline";
        click("pushButtonSetLabel");
        EXPECT_EQ(count(255), 0);
        // The object is the bright first blob, as far as the crop around its seeds reaches.
        auto* algorithm = dynamic_cast<GraphBasedSegmentation*>(panel->algorithm());
        ASSERT_NE(algorithm, nullptr);
        // high is exclusive: an offset of 4 and a size of 10 cover 4 to 13.
        Eigen::Vector3i const low = algorithm->cropOffset(), high = low + algorithm->cropSize();
        auto const& intensities = static_cast<TypedImage<unsigned char> const&>(*volume->mem(0));
        long blob = 0;
        for (int z = low.z(); z < high.z(); ++z)
            for (int y = low.y(); y < high.y(); ++y)
                for (int x = low.x(); x < high.x(); ++x) blob += intensities.value(x, y, z) == 200;
        ASSERT_GT(blob, 300);
        // The label count spans the whole image, the blob count just the crop. A blob of 400
        // voxels allows a difference of 20.
        EXPECT_NEAR(double(count(1)), double(blob), 0.05 * double(blob));
        click("pushButtonAnnotation");
        auto annotations = window.annotationModel().getAll();
        ASSERT_EQ(annotations.size(), 1u);
        EXPECT_NE(dynamic_cast<GlMesh*>(annotations.front()->object()), nullptr);
    }
    FactoryRegistry::get().removeFactory(registered);
}
