#pragma once

// The fiducial panel placed as the host places it, in a window with a real display (views, view
// group, annotation model) that is never shown: for the offscreen tests and the benchmark.
// Header-only, so that the benchmark needs no test library.
#include <memory>
#include <vector>

#include "fiducials/FiducialExtractionAlgorithm.h"
#include "fiducials/FiducialExtractionController.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "host/testing/TestMainWindow.h"
#include "tests/fiducials/FiducialPhantom.h"

namespace Kalvenor::FiducialTesting {

/// A phantom volume shown in the display, its algorithm (as the factory makes it: in `Mode3D`,
/// knowing the data it was created on) and the panel on both, initialised.
template <typename Algorithm = FiducialExtractionAlgorithm>
struct PanelScene {
    explicit PanelScene(std::vector<Sphere> const& markers = {}, PhantomOptions const& options = {})
        : spheres(markers), phantomOptions(options), volume(phantom(markers, options)) {
        algorithm = std::make_unique<Algorithm>(volume->get(0), FiducialExtractionAlgorithm::Mode3D);
        algorithm->setFactoryInfo(
            {"Seg.FiducialExtraction", "Fiducial Extraction", DataList({volume.get()})});
        window.display()->setVisibleData(DataList({volume.get()}));
        openPanel();
    }
    /// Makes a new panel on the algorithm, as the host opens one; any earlier panel must be closed.
    void openPanel() {
        panel = std::make_unique<FiducialExtractionController>(algorithm.get());
        panel->setDisplayWidget(window.display());
        panel->setMainWindow(&window);
        panel->init();
    }
    ~PanelScene() {
        // The host's order: the panel first, then its algorithm, then the data.
        panel.reset();
        algorithm.reset();
    }

    std::vector<Sphere> spheres;
    PhantomOptions phantomOptions;
    std::unique_ptr<SharedImageSet> volume;
    Testing::TestMainWindow window{Testing::TestMainWindow::WithDisplay};
    std::unique_ptr<Algorithm> algorithm;
    std::unique_ptr<FiducialExtractionController> panel;
};

}  // namespace Kalvenor::FiducialTesting
