// The spline label painter and the rasterisation of contours, read back from the GPU.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "contours/Contour.h"
#include "contours/SplineLabelPainterAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "tests/seg/tools/SegToolsTestSupport.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::Contour;

namespace {

class SplineLabelPainterTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({24, 20, 1}, {0.5, 0.5, 1.0});
    }

    /// World points of positions in pixel space of the image (texel k covers [k, k + 1)).
    std::vector<Eigen::Vector3d> world(std::vector<Eigen::Vector2d> const& texels) const {
        std::vector<Eigen::Vector3d> points;
        for (Eigen::Vector2d const& t : texels) points.push_back(worldAt(*scene.image, {t.x(), t.y(), 0.5}));
        return points;
    }

    /// Distance (pixels) of texel (x, y)'s centre from the polyline through `texels`.
    static double distanceToPolyline(int x, int y, std::vector<Eigen::Vector2d> const& texels) {
        Eigen::Vector2d const c(x + 0.5, y + 0.5);
        double best = 1e9;
        for (std::size_t k = 0; k + 1 < texels.size(); ++k) {
            Eigen::Vector2d const a = texels[k], d = texels[k + 1] - a;
            double const t = std::clamp((c - a).dot(d) / d.squaredNorm(), 0.0, 1.0);
            best = std::min(best, (a + t * d - c).norm());
        }
        return best;
    }

    /// Every texel well inside the brush along the polyline holds `value`, every one well outside 0.
    static void expectStroke(TypedImage<unsigned char> const& labels,
                             std::vector<Eigen::Vector2d> const& texels, double radius, int value) {
        int inside = 0;
        for (int y = 0; y < labels.height(); ++y)
            for (int x = 0; x < labels.width(); ++x) {
                double const d = distanceToPolyline(x, y, texels);
                if (d < radius - 0.75) {
                    EXPECT_EQ(labels.value(x, y), value) << x << ", " << y;
                    ++inside;
                } else if (d > radius + 0.75) {
                    EXPECT_EQ(labels.value(x, y), 0) << x << ", " << y;
                }
            }
        EXPECT_GT(inside, 10);
    }

    /// Runs `painter` along `spline` with `samples` samples and a brush of `radius` pixels that does
    /// not follow the image, painting `value`.
    static void paint(SplineLabelPainterAlgorithm& painter, Spline const& spline, int samples, double radius,
                      unsigned char value) {
        painter.setSpline(&spline);
        painter.numSplinePts.setValue(samples);
        painter.radius.setValue(radius);
        painter.adaptiveness.setValue(0.0);
        painter.label.setValue(value);
        painter.compute();
    }

    ImageAndLabels scene;
    std::vector<Eigen::Vector2d> const corner{{3.0, 4.0}, {12.0, 4.0}, {12.0, 15.0}};
};

}  // namespace

// The control points joined by straight segments (no samples) in a posed image: a stroke of the
// brush's radius along them in a new label map with the image's geometry.
TEST_F(SplineLabelPainterTest, PaintsAlongTheControlPolygonInTheImagesPose) {
    Spline const spline(world(corner));
    SplineLabelPainterAlgorithm painter(scene.image.get());
    paint(painter, spline, 0, 2.0, 6);
    ASSERT_EQ(painter.status(), 0);
    std::unique_ptr<SharedImageSet> labels = painter.takeOutput().extractFirstImage();
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    EXPECT_TRUE(labels->matrix().isApprox(scene.image->matrix()));
    EXPECT_EQ(labels->img(-1)->descriptor().spacing, scene.image->img(-1)->descriptor().spacing);
    expectStroke(labelsOf(*labels), corner, 2.0, 6);
    EXPECT_EQ(painter.takeOutput().extractFirstImage(), nullptr) << "handed out once";
}

// Samples closer than a hundredth of a pixel are not taken: the largest request paints what a hundred
// samples per pixel of the spline paint, without asking for memory by the request.
TEST_F(SplineLabelPainterTest, SamplesStopAtAHundredPerPixel) {
    Spline const spline(world(corner));  // about 20 pixels of 0.5 mm
    SplineLabelPainterAlgorithm painter(scene.image.get());
    painter.setSpline(&spline);
    Eigen::Vector3d const spacing = scene.image->img(-1)->descriptor().spacing;
    painter.numSplinePts.setValue(1000);
    EXPECT_EQ(painter.sampleCount(spacing), 1000);
    painter.numSplinePts.setValue(std::numeric_limits<int>::max());
    int const useful = painter.sampleCount(spacing);
    EXPECT_GE(useful, 2001);
    EXPECT_LE(useful, 2600);

    std::vector<unsigned char> painted[2];
    for (int k = 0; k < 2; ++k) {
        paint(painter, spline, k == 0 ? useful : std::numeric_limits<int>::max(), 2.0, 5);
        ASSERT_EQ(painter.status(), 0);
        std::unique_ptr<SharedImageSet> labels = painter.takeOutput().extractFirstImage();
        ASSERT_NE(labels, nullptr);
        TypedImage<unsigned char> const& values = labelsOf(*labels);
        painted[k].assign(values.pointer(), values.pointer() + values.elementCount());
    }
    EXPECT_EQ(painted[0], painted[1]);
    EXPECT_NE(std::count(painted[0].begin(), painted[0].end(), 5), 0);
}

TEST_F(SplineLabelPainterTest, MissingInputsAndRefusedPaintingAreFailures) {
    Log::ScopedCapture log;
    SplineLabelPainterAlgorithm painter(scene.image.get());
    painter.compute();
    EXPECT_EQ(painter.status(), 3);
    EXPECT_TRUE(log.contains("SplineLabelPainterAlgorithm: no spline defined!", Log::Error));
    Spline const single(world({{4.0, 4.0}}));
    painter.setSpline(&single);
    painter.compute();
    EXPECT_EQ(painter.status(), 3);
    EXPECT_TRUE(log.contains("SplineLabelPainterAlgorithm: need at least two points on the spline!"));
    SplineLabelPainterAlgorithm noImage(nullptr);
    noImage.compute();
    EXPECT_EQ(noImage.status(), 3);
    EXPECT_TRUE(log.contains("SplineLabelPainterAlgorithm: no image defined!"));

    // One sample makes no segment: nothing is painted, and that is reported.
    Spline const line(world(corner));
    painter.setSpline(&line);
    painter.numSplinePts.setValue(1);
    painter.compute();
    EXPECT_EQ(painter.status(), 1);
    EXPECT_EQ(painter.takeOutput().extractFirstImage(), nullptr);

    // A set focused on a later frame: the new one-frame label map cannot be painted on that frame.
    auto sequence = makeImageAndLabels({24, 20, 1}, {0.5, 0.5, 1.0}, 0, 3);
    sequence.image->setFocus(2);
    SplineLabelPainterAlgorithm later(sequence.image.get());
    later.setSpline(&line);
    later.compute();
    EXPECT_EQ(later.status(), 1);
    EXPECT_EQ(later.takeOutput().extractFirstImage(), nullptr);
}

// Open contours are painted by the spline painter; without radius and adaptiveness they take 10
// pixels and 50 percent with a warning each.
TEST_F(SplineLabelPainterTest, OpenContoursPaintTheirStroke) {
    Log::ScopedCapture log;
    Contour open;
    open.type = Contour::OpenPolyline;
    open.points = world(corner);
    open.labelValue = 9;
    open.marginOrRadius = 2;
    open.adaptiveness = 0;
    auto mask = open.labelMapFromContour(*scene.image);
    ASSERT_EQ(mask->width(), 24);
    expectStroke(*mask, corner, 2.0, 1);
    EXPECT_EQ(log.count("The open contour has no logged"), 0);

    open.marginOrRadius.reset();
    open.adaptiveness.reset();
    open.labelMapFromContour(*scene.image);
    EXPECT_TRUE(log.contains("The open contour has no logged radius. Setting it to 10.", Log::Warning));
    EXPECT_TRUE(log.contains("The open contour has no logged adaptiveness. Setting it to 50.", Log::Warning));

    log.clear();
    open.points.resize(1);
    auto empty = open.labelMapFromContour(*scene.image);
    EXPECT_EQ(empty->getRange().second, 0);
    EXPECT_FALSE(log.contains("The open contour has no logged"));
}

// A closed contour drawn a pixel inside a bright ridge snaps out to the ridge within its margin.
TEST_F(SplineLabelPainterTest, ClosedContourWithMarginSnapsToEdges) {
    // The ridge runs along columns 5 and 18 and rows 3 and 16.
    auto onRidge = [](int x, int y) {
        bool const inColumns = x >= 5 && x <= 18, inRows = y >= 3 && y <= 16;
        return (inRows && (x == 5 || x == 18)) || (inColumns && (y == 3 || y == 16));
    };
    auto inside = [](int x, int y) { return x > 5 && x < 18 && y > 3 && y < 16; };
    auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(0));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) values.setValue(onRidge(x, y) ? 200.0f : 10.0f, x, y);
    scene.image->get(0)->setDirtyMem();
    Contour square;
    square.type = Contour::ClosedPolyLine;
    square.points = world({{7.2, 5.2}, {16.8, 5.2}, {16.8, 14.8}, {7.2, 14.8}});

    auto plain = square.labelMapFromContour(*scene.image);
    EXPECT_EQ(plain->value(12, 10), 1);
    EXPECT_EQ(plain->value(6, 10), 0);
    square.marginOrRadius = 3;
    auto snapped = square.labelMapFromContour(*scene.image);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x)
            if (!onRidge(x, y)) {
                EXPECT_EQ(snapped->value(x, y), inside(x, y) ? 1 : 0) << x << ", " << y;
            }
}

// A saved contour may carry any margin: margins beyond the frame's city-block diameter (23 + 19
// pixels here) erode nothing more and give the mask of that diameter, without running an erosion
// pass per five pixels of the stored number.
TEST_F(SplineLabelPainterTest, MarginsBeyondTheFrameGiveTheSameMask) {
    auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(0));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) values.setValue(float((x * 7 + y * 13) % 17) * 10.0f, x, y);
    scene.image->get(0)->setDirtyMem();
    Contour square;
    square.type = Contour::ClosedPolyLine;
    square.points = world({{7.2, 5.2}, {16.8, 5.2}, {16.8, 14.8}, {7.2, 14.8}});
    square.marginOrRadius = 42;
    auto const reference = square.labelMapFromContour(*scene.image);
    std::vector<unsigned char> const expected(reference->pointer(), reference->pointer() + 24 * 20);
    for (int margin : {43, 1000, 2000000000, std::numeric_limits<int>::max()}) {
        square.marginOrRadius = margin;
        auto const mask = square.labelMapFromContour(*scene.image);
        EXPECT_EQ(std::vector<unsigned char>(mask->pointer(), mask->pointer() + 24 * 20), expected) << margin;
    }
}

// A saved open contour may carry any radius: one that reaches every pixel from the stroke paints
// the whole frame, however large; one that does not reach the frame from a stroke outside it paints
// nothing.
TEST_F(SplineLabelPainterTest, RadiiBeyondTheFramePaintTheSamePixels) {
    Contour open;
    open.type = Contour::OpenPolyline;
    open.adaptiveness = 0;
    struct Case {
        std::vector<Eigen::Vector2d> stroke;
        int radius;
        unsigned char everywhere;
    };
    std::vector<Eigen::Vector2d> const outside = {{80.0, 10.0}, {90.0, 10.0}};
    for (Case const& c : {Case{corner, 2000000000, 1}, Case{corner, std::numeric_limits<int>::max(), 1},
                          Case{outside, 2000000000, 1}, Case{outside, 100, 1}, Case{outside, 40, 0}}) {
        open.points = world(c.stroke);
        open.marginOrRadius = c.radius;
        auto const mask = open.labelMapFromContour(*scene.image);
        ASSERT_EQ(mask->width(), 24);
        auto const [low, high] = mask->getRange();
        EXPECT_EQ(low, c.everywhere) << c.radius;
        EXPECT_EQ(high, c.everywhere) << c.radius;
    }
}

// In a tracked sweep every selected frame gets one dab where the spline crosses its plane; frames
// that are not selected stay cleared.
TEST_F(SplineLabelPainterTest, SweepFramesGetADabWhereTheSplineCrosses) {
    Eigen::Matrix4d const pose = Testing::nonIdentityMatrix().inverse();  // image to world
    TrackedSharedImageSet sweep;
    for (int f = 0; f < 3; ++f) {
        auto pixels = TypedImage<unsigned char>::zeros(Eigen::Vector3i(16, 16, 1));
        pixels->fill(40);
        Eigen::Matrix4d toWorld = pose;
        toWorld.block<3, 1>(0, 3) += pose.block<3, 1>(0, 2) * (2.0 * f);
        auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(pixels)));
        frame->setMatrixToWorld(toWorld);
        sweep.add(frame);
    }
    sweep.setSelection(Selection(std::vector<int>{0, 2}, 0));
    // A line along the frames' normal through centred image point (-2.5, -0.5): pixel (5, 7).
    auto along = [&](double depth) {
        return (pose * Eigen::Vector4d(-2.5, -0.5, depth, 1.0)).head<3>().eval();
    };
    Spline const line({along(-1.0), along(5.0)});
    SplineLabelPainterAlgorithm painter(&sweep);
    paint(painter, line, 60, 1.0, 4);
    ASSERT_EQ(painter.status(), 0);
    std::unique_ptr<SharedImageSet> labels = painter.takeOutput().extractFirstImage();
    ASSERT_NE(dynamic_cast<TrackedSharedImageSet*>(labels.get()), nullptr);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    auto frame = [&](int f) -> TypedImage<unsigned char> const& {
        return static_cast<TypedImage<unsigned char> const&>(*labels->mem(f));
    };
    EXPECT_EQ(frame(0).value(5, 7), 4);
    EXPECT_EQ(frame(2).value(5, 7), 4);
    EXPECT_EQ(frame(0).value(12, 12), 0);
    EXPECT_EQ(frame(1).getRange().second, 0) << "not selected: cleared only";
    EXPECT_EQ(sweep.selection().focus(), 2);
}
