/*
 * Drives the label map algorithms the way a user would, through the host window's menu actions and
 * panels. The fixture registers the algorithm factory, opens a window with the controller factory
 * and loads the sample; `run` then selects data, triggers an action and computes in the panel it
 * opened. The tests judge the outcome by the panel's status text and by what the data model holds
 * afterwards.
 */
#include <gtest/gtest.h>

#include <QAction>

#include "host/app/window/MainWindow.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "plugin/SegAlgorithmFactory.h"

using namespace Kalvenor;

namespace {

/// The host window with the plug-in's two factories, as the application has them after loading.
class LabelMapMenuEntries : public ::testing::Test {
protected:
    void SetUp() override {
        // Failures the scripted dialogs report are recorded as test failures with their message,
        // without ending the test.
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        registered =
            FactoryRegistry::get().addFactory(std::make_unique<SegAlgorithmFactory>(), "labelmaps-test");
        window = std::make_unique<MainWindow>(std::vector<AlgorithmControllerFactory const*>{&controllers});
        window->loadSample();
        auto all = window->dataModel().getAll();
        // The tests rely on the sample's order: its first entry serves as the image, its second as
        // the label map.
        volume = all[0];
        labels = all[1];
    }
    void TearDown() override {
        // The window goes first, so that it is never alive without the factory it was built with.
        window.reset();
        FactoryRegistry::get().removeFactory(registered);
    }

    /// Opens the entry on `selection` and computes through its panel; the panel, or null.
    DefaultAlgorithmController* run(std::string const& id, DataList const& selection) {
        // The selection comes before the look at the action, because whether an entry is enabled
        // depends on the selected data. A missing or disabled entry gives null, which the tests
        // catch with ASSERT_NE.
        window->selectData(selection);
        QAction* action = window->algorithmAction(id);
        if (!action || !action->isEnabled()) return nullptr;
        action->trigger();
        auto const panels = window->controllers();
        // The panel just opened is taken to be the last one; a controller of another type also
        // comes out as null.
        auto* panel = panels.empty() ? nullptr : dynamic_cast<DefaultAlgorithmController*>(panels.back());
        if (panel) panel->onCompute();
        return panel;
    }

    GUI::ScriptedDialogs dialogs;
    // Declared before `window`, which is given its address, so it is destroyed after the window.
    SegAlgorithmControllerFactory controllers;
    // Kept from `addFactory` as the handle that `TearDown` needs to remove this factory again.
    AlgorithmFactory* registered = nullptr;
    std::unique_ptr<MainWindow> window;
    Data* volume = nullptr;
    Data* labels = nullptr;
};

}  // namespace

TEST_F(LabelMapMenuEntries, MakeCompatibleAddsAnEmptyLabelMapForTheImage) {
    int const before = int(window->dataModel().getAll().size());
    DefaultAlgorithmController* panel = run("Seg.MakeCompatibleLabelMap", DataList({volume}));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->statusText(), "Done");
    auto const all = window->dataModel().getAll();
    ASSERT_EQ(int(all.size()), before + 1);
    EXPECT_EQ(all[all.size() - 1]->modality(), Data::LABEL);
}

TEST_F(LabelMapMenuEntries, InterpolationAddsItsResultToTheDataModel) {
    int const before = int(window->dataModel().getAll().size());
    DefaultAlgorithmController* panel = run("Seg.LabelMapInterpolation", DataList({labels}));
    ASSERT_NE(panel, nullptr);
    // Both flags are false for this entry, which adds a new set; the marking entry, which changes
    // its input, reports both as true.
    EXPECT_EQ(panel->flags(), std::make_pair(false, false));
    EXPECT_EQ(panel->statusText(), "Done");
    auto const all = window->dataModel().getAll();
    ASSERT_EQ(int(all.size()), before + 1);
    EXPECT_EQ(all[all.size() - 1]->modality(), Data::LABEL);
}

TEST_F(LabelMapMenuEntries, MarkingTurnsTheSelectedImageIntoALabelMapInPlace) {
    auto* image = dynamic_cast<SharedImageSet*>(volume);
    ASSERT_NE(image, nullptr);
    // The entry is tested on 8-bit pixels only; with another sample the test is skipped instead of
    // failing.
    if (image->img()->pixelType() != UnsignedByte) GTEST_SKIP() << "the sample is not an 8-bit image";
    int const before = int(window->dataModel().getAll().size());
    DefaultAlgorithmController* panel = run("Seg.MarkAsLabelMap", DataList({volume}));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->flags(), std::make_pair(true, true));
    EXPECT_EQ(panel->statusText(), "Done");
    EXPECT_EQ(volume->modality(), Data::LABEL);
    // The count stays the same because the image itself becomes the label map and no set is added.
    EXPECT_EQ(int(window->dataModel().getAll().size()), before);
    // Selecting the image again makes the window judge the entry by the new modality.
    window->selectData(DataList({volume}));
    EXPECT_FALSE(window->algorithmAction("Seg.MarkAsLabelMap")->isEnabled())
        << "a label map is not offered again";
}
