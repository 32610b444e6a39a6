#include "seg/tools/LabelPainter.h"

#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/component/DisplayOptions2d.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::LabelPainter;

namespace {

class LabelPainterPaintTest : public SegGlTest {};

}  // namespace

TEST_F(LabelPainterPaintTest, DotPaintsExactlyTheDiscRoundInMillimetres) {
    // Spacing 0.5 x 0.75: the brush reaches 1.5 times farther along x than along y in texels.
    auto scene = makeImageAndLabels({40, 30, 1}, {0.5, 0.75, 2.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(6.2f);
    painter.setLabel(7);

    Eigen::Vector3d const point(17.3, 12.6, 0.0);
    double margin = 0.0;
    auto const expected = referenceFootprint({40, 30, 1}, {1.0, 1.5, 4.0}, 6.2, point, point, &margin);
    ASSERT_GT(margin, 1e-3);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    EXPECT_TRUE(scene.labels->get(-1)->isGlNewer());
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 7, 0));
}
