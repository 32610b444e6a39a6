#pragma once
// A main window with the segmentation plug-in loaded as `kalvenor` loads it, showing the sample
// volume and its label map: the fixture of the tests that drive the plug-in's tools as a user does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

#include "host/app/KalvenorLibPlugin.h"
#include "host/app/PluginLoader.h"
#include "host/app/SampleData.h"
#include "host/app/window/MainWindow.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/DataModel.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "host/testing/GlTestEnvironment.h"

namespace Kalvenor::Testing {

/// Lets Qt deliver events for about `milliseconds`.
inline void processEventsFor(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class SegPluginWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GlTestEnvironment::require());
        dialogs.setFailureHandler([](std::string const& message) { ADD_FAILURE() << message; });
        ASSERT_TRUE(plugins.load(PluginLoader::executableFolder() + "/libKalvenorSeg.so"));
        window = std::make_unique<MainWindow>(plugins.controllerFactories());
        auto* plugin = dynamic_cast<KalvenorLibPlugin*>(plugins.plugin("Kalvenor.Seg"));
        ASSERT_NE(plugin, nullptr);
        plugin->setApplicationController(*window);
        window->loadSample();
        window->show();
        processEventsFor(200);
    }

    /// The window goes before the plug-in whose code drew in it.
    void TearDown() override { window.reset(); }

    SharedImageSet& image() const { return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[0]); }
    SharedImageSet& labels() const { return *dynamic_cast<SharedImageSet*>(window->dataModel().getAll()[1]); }

    /// The element index of a voxel of the sample.
    static int index(Eigen::Vector3i const& voxel) {
        Eigen::Vector3i const size = SampleData::dimensions();
        return voxel.x() + size.x() * (voxel.y() + size.y() * voxel.z());
    }

    GUI::ScriptedDialogs dialogs;
    PluginLoader plugins;
    std::unique_ptr<MainWindow> window;
};

}  // namespace Kalvenor::Testing
