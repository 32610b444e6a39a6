/*
 * Checks arrow and ball drawables in two ways: by the geometry they report, and by rendering them
 * in pure green off screen and looking for green pixels. The fixture's camera is fixed, so a world
 * position can be turned into a pixel and tested. Drawables are local to a test while the view
 * belongs to the fixture, so they are removed from the view before the test ends.
 */
#include <gtest/gtest.h>

#include <QColor>

#include "host/gui/drawables/GlArrow.h"
#include "host/gui/drawables/GlBall.h"
#include "host/gui/views/GlView.h"
#include "host/gui/views/OffscreenViewRenderer.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 100;

/// A view of x, y in [-10, 10] looking down -z, 5 pixels per unit.
class ArrowAndBallTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
        // Scaling by 0.1 maps 10 units to the edge of the clip range, so 20 units span 100 pixels.
        // The z factor keeps depths from -100 to 100 in view.
        projection.diagonal() << 0.1, 0.1, -0.01, 1.0;
        view.setMatrices(projection, Eigen::Matrix4d::Identity());
    }

    bool greenAt(QImage const& picture, Eigen::Vector3d const& world) const {
        Eigen::Vector3d const window = view.viewState().project(world);
        QPoint const pixel(int(window.x()), kSize - 1 - int(window.y()));
        // Accepts green in the 3 by 3 pixels around the target to allow for rounding. Only exact
        // green counts, so blended edge pixels do not.
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                QPoint const p = pixel + QPoint(dx, dy);
                if (picture.rect().contains(p) && picture.pixel(p) == qRgb(0, 255, 0)) return true;
            }
        return false;
    }

    int greenCount(QImage const& picture) const {
        int n = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) n += picture.pixel(x, y) == qRgb(0, 255, 0);
        return n;
    }

    GlView view;
    OffscreenViewRenderer renderer;
};

}  // namespace

TEST(GlArrow, TakesTwoPointsAndHasItsHeadAtTheSecond) {
    GlArrow arrow;
    EXPECT_EQ(arrow.maximumPoints(), 2);
    EXPECT_EQ(arrow.typeName(), "GlArrow");
    EXPECT_TRUE(arrow.pieces({0, 0, -1}).empty());
    arrow.setPoints({{0, 0, 0}, {10, 0, 0}});
    std::vector<Eigen::Vector3d> const pieces = arrow.pieces({0, 0, -1});
    // Points come in pairs, one per segment: the shaft, then two barbs starting at the tip. For a
    // shaft of length 10 the barbs reach 2 back and 1 to the side, a fifth and a tenth of the
    // length.
    std::vector<Eigen::Vector3d> const expected = {{0, 0, 0}, {10, 0, 0}, {10, 0, 0},
                                                   {8, 1, 0}, {10, 0, 0}, {8, -1, 0}};
    ASSERT_EQ(pieces.size(), expected.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) EXPECT_TRUE(pieces[i].isApprox(expected[i])) << i;

    // Pointing straight at the viewer the barbs still open across the shaft.
    arrow.setPoints({{0, 0, 0}, {0, 0, 5}});
    std::vector<Eigen::Vector3d> const headOn = arrow.pieces({0, 0, -1});
    ASSERT_EQ(headOn.size(), 6u);
    // The shaft is 5 long, so a barb ends 1 behind the tip, at z = 4, and 0.5 to the side. Which
    // side is left open.
    EXPECT_NEAR((headOn[3] - Eigen::Vector3d(0, 0, 4)).norm(), 0.5, 1e-12);
    EXPECT_NEAR((headOn[3] - Eigen::Vector3d(0, 0, 4)).dot(Eigen::Vector3d::UnitZ()), 0.0, 1e-12);
}

TEST_F(ArrowAndBallTest, ArrowDrawsShaftAndHead) {
    GlArrow arrow;
    arrow.setColor({0, 1, 0});
    arrow.setPoints({{-8, 0, 0}});
    view.addObject(&arrow);
    EXPECT_EQ(greenCount(renderer.render(view, kSize, kSize)), 0) << "one point draws nothing";
    arrow.setPoints({{-8, 0, 0}, {8, 0, 0}});
    QImage const picture = renderer.render(view, kSize, kSize);
    EXPECT_EQ(arrow.view(), &view);
    EXPECT_TRUE(greenAt(picture, {0, 0, 0}));
    // The shaft is 16 long, so the barbs reach 3.2 back and 1.6 aside. The sample lies three
    // quarters along a barb, at (5.6, 1.2), clear of the shaft.
    EXPECT_TRUE(greenAt(picture, {8 - 3.2 * 0.75, 1.6 * 0.75, 0})) << "upper barb";
    EXPECT_TRUE(greenAt(picture, {8 - 3.2 * 0.75, -1.6 * 0.75, 0})) << "lower barb";
    EXPECT_FALSE(greenAt(picture, {-8 + 3.2 * 0.75, 1.6 * 0.75, 0})) << "no head at the tail";
    arrow.setVisible(false);
    EXPECT_EQ(greenCount(renderer.render(view, kSize, kSize)), 0);
    view.removeObject(&arrow);
}

TEST_F(ArrowAndBallTest, BallsAreDiscsOfTheirRadiusAtEveryPoint) {
    GlBall ball;
    EXPECT_DOUBLE_EQ(ball.radius(), 2.0);
    EXPECT_TRUE(ball.bounds().isEmpty());
    ball.setColor({0, 1, 0});
    ball.setPoints({{-5, 0, 0}, {5, 3, 0}});
    ball.setRadius(1.5);
    // The box of the centres grown by the radius on all axes: -5 - 1.5 = -6.5 and 3 + 1.5 = 4.5.
    EXPECT_EQ(ball.bounds().min(), Eigen::Vector3d(-6.5, -1.5, -1.5));
    EXPECT_EQ(ball.bounds().max(), Eigen::Vector3d(6.5, 4.5, 1.5));
    view.addObject(&ball);
    QImage const picture = renderer.render(view, kSize, kSize);
    for (Eigen::Vector3d const& inside : {Eigen::Vector3d(-5, 0, 0), Eigen::Vector3d(-5, 1, 0),
                                          Eigen::Vector3d(6, 3, 0), Eigen::Vector3d(5, 2, 0)})
        EXPECT_TRUE(greenAt(picture, inside)) << inside.transpose();
    // One unit, or 5 pixels, outside the disc's edge, which is beyond the one-pixel tolerance of
    // greenAt().
    EXPECT_FALSE(greenAt(picture, {-5, 2.5, 0}));
    EXPECT_FALSE(greenAt(picture, {0, 0, 0}));
    // A disc of radius 1.5 units is about pi * 7.5² pixels.
    EXPECT_NEAR(greenCount(picture), 2 * 3.14159 * 7.5 * 7.5, 40);
    view.removeObject(&ball);
}
