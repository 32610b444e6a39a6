/*
 * Drives the skin segmentation through the host's parameter form, from simulated clicks and keys
 * on its widgets, through the algorithm's properties, to the output list taken from the panel.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>

#include "detection/SkinSegmentationAlgorithm.h"
#include "host/data/geometry/PointCloud.h"
#include "host/gui/controllers/DefaultAlgorithmController.h"
#include "host/gui/services/ScriptedDialogs.h"
#include "plugin/SegAlgorithmControllerFactory.h"
#include "tests/detection/SkinPhantom.h"
#include "tests/detection/SkinSegmentationRun.h"

using namespace Kalvenor;
using namespace Kalvenor::SkinTesting;

TEST(SkinSegmentationPanel, TheHostFormRunsTheSegmentationWithTheSurfacePoints) {
    VolumeOptions options;
    options.dims = {24, 20, 16};
    auto image = makeBody(options, ellipsoid({11.5, 9.5, 7.5}, {8, 7, 5}));
    paint(*image, ball({11.5, 9.5, 7.5}, 2.5), kAirHu);
    SkinSegmentationAlgorithm algorithm(*image);
    SegAlgorithmControllerFactory factory;
    // Declared after the image and the algorithm, so it is destroyed before them.
    std::unique_ptr<AlgorithmController> controller(factory.create(&algorithm));
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(controller.get());
    ASSERT_NE(panel, nullptr);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));

    auto* refinement = qobject_cast<QCheckBox*>(panel->parameterWidget("applySubvoxelRefinement"));
    auto* closing = qobject_cast<QSpinBox*>(panel->parameterWidget("closingKernelSize"));
    ASSERT_NE(refinement, nullptr);
    ASSERT_NE(closing, nullptr);
    // On the box itself, at the left end of the editor.
    QTest::mouseClick(refinement, Qt::LeftButton, Qt::NoModifier, QPoint(6, refinement->height() / 2));
    // Selecting the old value lets the typed 0 replace it instead of joining its digits; Enter
    // then ends the edit.
    closing->selectAll();
    QTest::keyClicks(closing, "0");
    QTest::keyClick(closing, Qt::Key_Enter);
    EXPECT_TRUE(algorithm.applySubvoxelRefinement.value());
    EXPECT_EQ(algorithm.closingKernelSize.value(), 0);

    GUI::ScriptedDialogs dialogs;
    QTest::mouseClick(panel->computeButton(), Qt::LeftButton);
    EXPECT_EQ(algorithm.status(), 0);
    OwningDataList output = panel->takeOutput();
    // The ticked refinement adds a second item; without it the output is the label map alone.
    ASSERT_EQ(output.size(), 2);
    std::unique_ptr<SharedImageSet> const labels = output.extractFirstImage(0, 0);
    ASSERT_NE(labels, nullptr);
    // This voxel was painted as air: its squared distance from the cavity's centre is 0.75,
    // against 2.5 * 2.5 = 6.25. With closing at 0, the label 1 comes from filling the enclosed
    // cavity.
    EXPECT_EQ(labelAt(*labels, {11, 9, 7}), 1) << "the cavity is filled";
    EXPECT_EQ(labelAt(*labels, {1, 1, 1}), 0);
}
