// The watershed tool (Tools > Watershed) on a volume large enough that its flooding takes a while,
// driven as a user drives it: seeds painted with the mouse, B for background seeds, Return to apply.
// A user who presses Return right after a stroke asks for that stroke's flooding, which may still
// be under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataModel.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;
using Testing::deliverUntil;
using Testing::settle;

namespace {

/// A volume with one bright ball on a textured background, and a label map with seeds of label 1
/// at the ball's centre.
constexpr int kWidth = 192, kHeight = 192, kSlices = 40;
constexpr int kBallRadius = 14;
Eigen::Vector3i const kBallCentre(96, 96, 20);

class MainWindowWatershedToolTest : public Testing::SegPluginWindowTest {
protected:
    bool startsWithSample() const override { return false; }

    void SetUp() override {
        SegPluginWindowTest::SetUp();
        if (HasFatalFailure()) return;
        activate();
        if (HasFatalFailure()) return;
        auto volume = TypedImage<unsigned char>::zeros({kWidth, kHeight, kSlices});
        auto seeds = TypedImage<unsigned char>::zeros({kWidth, kHeight, kSlices});
        for (int z = 0; z < kSlices; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double const distance = (Eigen::Vector3i(x, y, z) - kBallCentre).cast<double>().norm();
                    volume->setValue(distance <= kBallRadius ? 200 : 30 + (x * 7 + y * 13 + z * 29) % 13, x,
                                     y, z);
                    if (distance <= 3.0) seeds->setValue(1, x, y, z);
                }
        auto labelMap = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(seeds)));
        labelMap->setModality(Data::LABEL);
        // The image first, then its label map: the fixture's image() and labels().
        Data* volumeItem = window->dataModel().add(
            std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(volume))), "Ball");
        Data* labelItem = window->dataModel().add(std::move(labelMap), "Ball labels");
        window->selectData(DataList({volumeItem, labelItem}));
        settle();
    }

    /// How many voxels of the label map hold `label`.
    std::int64_t count(int label) const {
        auto const& frame = dynamic_cast<TypedImage<unsigned char> const&>(*labels().mem(-1));
        return std::count(frame.pointer(), frame.pointer() + frame.elementCount(), (unsigned char)label);
    }

    /// A stroke as the fixture's `userDrag` makes it, but nothing is delivered after the release:
    /// the next key comes before the views have even redrawn, as from a quick user on a busy
    /// machine, while the flooding the stroke started is still under way.
    void strokeWithoutPause(InteractiveView& view, Eigen::Vector3d const& fromVoxel,
                            Eigen::Vector3d const& toVoxel) {
        QWindow* handle = window->windowHandle();
        QTest::mouseMove(handle, windowPositionOf(view, fromVoxel));
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(view, fromVoxel));
        for (int step = 1; step <= 8; ++step)
            QTest::mouseMove(handle, windowPositionOf(view, fromVoxel + (toVoxel - fromVoxel) * step / 8.0));
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, windowPositionOf(view, toVoxel));
    }

    /// How many voxels of the ball there are.
    static std::int64_t ballVoxels() {
        std::int64_t voxels = 0;
        for (int z = -kBallRadius; z <= kBallRadius; ++z)
            for (int y = -kBallRadius; y <= kBallRadius; ++y)
                for (int x = -kBallRadius; x <= kBallRadius; ++x)
                    voxels += Eigen::Vector3i(x, y, z).cast<double>().norm() <= kBallRadius ? 1 : 0;
        return voxels;
    }
};

}  // namespace

TEST_F(MainWindowWatershedToolTest, ReturnRightAfterTheBackgroundStrokeAppliesItsFloodingWithoutSeedsLeft) {
    ASSERT_TRUE(chooseMenu({"Tools", "Watershed"}));
    InteractiveView& axial = *window->display()->viewSlice(0);
    // The slice the axial view shows.
    double const slice = planeToVoxels(*axial.glView()).origin.z();

    // B, then a stroke in a corner of the shown slice, far from the ball: the stroke's end starts
    // a flooding of the whole volume, and Return comes right after.
    pressKey(Qt::Key_B);
    strokeWithoutPause(axial, Eigen::Vector3d(10, 10, slice), Eigen::Vector3d(40, 20, slice));
    ASSERT_GT(count(253), 20) << "the stroke painted no background seeds";
    pressKey(Qt::Key_Return);

    // The flooding is applied once it is there: label 1 fills the ball, and the background seeds
    // flood the rest and come back as 0.
    std::int64_t const ball = ballVoxels();
    EXPECT_TRUE(deliverUntil([&] { return count(1) * 10 >= ball * 9; }))
        << "the flooding the Return asked for was not applied; label 1 holds " << count(1) << " voxels";
    EXPECT_EQ(count(253), 0) << "background seeds stayed in the label map";
    EXPECT_LE(count(1), ball + ball / 4) << "label 1 went beyond the ball";
}
