// The painting passes of the label painter, checked by reading the label map back from the GPU.
#include <algorithm>
#include <functional>

#include "SegToolsTestSupport.h"
#include "host/core/log/Log.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/mask/ExplicitMask.h"
#include "seg/tools/LabelPainter.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;
using Seg::LabelPainter;

namespace {

// The tests paint with world points and compare the label map, read back to memory, with a
// footprint worked out on the CPU by referenceFootprint. Points are given in pixel space, where
// texel i covers i to i + 1 and has its centre at i + 0.5; worldAt turns them into the world
// points the painter takes.
class LabelPainterPaintTest : public SegGlTest {
protected:
    /// Writes `value` into every texel of the label map's focused frame for which `where` is true.
    static void fillLabels(SharedImageSet& labels, std::function<bool(int, int, int)> const& where,
                           int value) {
        // Index -1 is the focused frame. Texels for which `where` is false keep their value, so
        // two calls with opposite conditions can build a map of two labels.
        auto& frame = static_cast<TypedImage<unsigned char>&>(*labels.mem(-1));
        ImageDescriptor const& d = frame.descriptor();
        for (int z = 0; z < d.slices; ++z)
            for (int y = 0; y < d.height; ++y)
                for (int x = 0; x < d.width; ++x)
                    if (where(x, y, z)) frame.setValue((unsigned char)value, x, y, z);
        // Marks the memory copy as the changed one, so that the next paint works on these values
        // and not on an older texture.
        labels.get(-1)->setDirtyMem();
    }

    /// A 24 x 20 x 9 volume of spacing (0.8, 0.8, 2.5) turned in the world, a painter of radius
    /// 3.4 px aimed at it (reaching 1.09 layers along z), and the normal of its slices.
    struct SlabScene {
        ImageAndLabels scene;
        // Declared after the images, so the painter is destroyed before the data it was aimed at.
        std::unique_ptr<LabelPainter> painter;
        Eigen::Vector3d normal;
    };
    static Eigen::Vector3i slabDims() { return {24, 20, 9}; }
    static SlabScene makeSlabScene() {
        SlabScene slab{
            makeImageAndLabels(slabDims(), {0.8, 0.8, 2.5}, 2), std::make_unique<LabelPainter>(), {}};
        // An ASSERT returns without a value and so cannot stand in a function that returns one;
        // EXPECT records the failure and goes on.
        EXPECT_TRUE(slab.painter->setCurrent(slab.scene.image.get(), slab.scene.labels.get()));
        // Radius pixels are measured in the smallest spacing: 3.4 * 0.8 = 2.72 mm, and 2.72 / 2.5
        // = 1.09 layers.
        slab.painter->setRadiusPixels(3.4f);
        // The third column of the rotation is the direction of the image's z axis in the world,
        // which is the normal of its slices.
        slab.normal = slab.scene.image->get(-1)->matrixToWorld().block<3, 1>(0, 2).normalized();
        return slab;
    }
    /// Clears the mask outside one layer of the slab scene's volume.
    static void keepLayer(std::vector<bool>& mask, int layer) {
        int const layerSize = slabDims().x() * slabDims().y();
        // Texels are stored slice by slice, so the index divided by 24 * 20 = 480 is the layer:
        // index 2000 gives layer 4.
        for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = mask[i] && int(i) / layerSize == layer;
    }

    static int countValue(TypedImage<unsigned char> const& frame, int value) {
        int count = 0;
        for (std::size_t i = 0; i < std::size_t(frame.elementCount()); ++i)
            count += frame.pointer()[i] == value;
        return count;
    }
};

/// Texels that the segment from p to q (pixel space, 2D) passes through: slab test per texel.
std::vector<bool> crossedTexels(Eigen::Vector3i const& dims, Eigen::Vector3d const& p,
                                Eigen::Vector3d const& q) {
    std::vector<bool> crossed(std::size_t(dims.prod()), false);
    Eigen::Vector2d const d = (q - p).head<2>();
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x) {
            // The segment is p + t * (q - p) with t from 0 to 1. Each axis narrows the range of t
            // in which the point lies within the texel, and the texel is crossed if a range is
            // left after both axes.
            double t0 = 0.0, t1 = 1.0;
            Eigen::Vector2d const lo(x, y);
            for (int axis = 0; axis < 2; ++axis) {
                // The segment must change along both x and y, as each difference is a divisor
                // here. Taking the smaller and the larger of the two quotients makes the direction
                // along the axis irrelevant.
                double const a = (lo[axis] - p[axis]) / d[axis];
                double const b = (lo[axis] + 1.0 - p[axis]) / d[axis];
                t0 = std::max(t0, std::min(a, b));
                t1 = std::min(t1, std::max(a, b));
            }
            // For (2.3, 3.6) to (17.7, 12.2), texel (2, 3) keeps t from 0 to 0.7 / 15.4 = 0.045
            // and is crossed. Texel (2, 4) starts at 0.4 / 8.6 = 0.047, after x has already left
            // at 0.045, and is not.
            crossed[std::size_t(x + dims.x() * y)] = t0 <= t1;
        }
    return crossed;
}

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
    // The scales are the spacings divided by the smallest one, 0.5, so the reference measures in
    // the same unit as the radius. A radius of 6.2 reaches 6.2 texels along x and 6.2 / 1.5 = 4.1
    // along y.
    auto const expected = referenceFootprint({40, 30, 1}, {1.0, 1.5, 4.0}, 6.2, point, point, &margin);
    // A texel centre almost on the rim could fall to either side through float rounding on the
    // GPU. The check makes sure that the chosen point leaves no such texel.
    ASSERT_GT(margin, 1e-3);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    // This has to be asked before labelsOf, since reading the memory copy brings it level with the
    // texture.
    EXPECT_TRUE(scene.labels->get(-1)->isGlNewer()) << "the CPU copy is brought up to date on demand";
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 7, 0));

    // The stencil holds the same footprint (stored as 1.0, that is 255), placed like the input.
    ASSERT_NE(painter.stencil(), nullptr);
    auto const& stencil = static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem());
    EXPECT_TRUE(labelsMatch(stencil, expected, 255, 0));
    EXPECT_TRUE(painter.stencil()->matrix().isApprox(scene.image->get(-1)->matrix()));
}

TEST_F(LabelPainterPaintTest, BallInAVolumeIsRoundInMillimetres) {
    // Spacing (1, 1, 3), radius 4 px: 4 mm reach one slice up and down (3 mm away), not two.
    auto scene = makeImageAndLabels({16, 14, 7}, {1.0, 1.0, 3.0}, 1);
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(4.0f);
    // z = 3.5 is the centre of slice 3. Slices 2 and 4 are 3 mm away, where the ball still has a
    // radius of sqrt(16 - 9) = 2.6 mm; slices 1 and 5 are 6 mm away, out of its reach.
    Eigen::Vector3d const point(7.9, 6.2, 3.5);
    double margin = 0.0;
    auto const expected = referenceFootprint({16, 14, 7}, {1.0, 1.0, 3.0}, 4.0, point, point, &margin);
    ASSERT_GT(margin, 1e-3);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    auto const& labels = labelsOf(*scene.labels);
    EXPECT_TRUE(labelsMatch(labels, expected, 1, 0));
    // The centre of texel (7, 6) lies 0.5 mm beside the point, well inside the smaller circles in
    // the neighbouring slices.
    EXPECT_EQ(labels.value(7, 6, 2), 1);
    EXPECT_EQ(labels.value(7, 6, 4), 1);
    EXPECT_EQ(labels.value(7, 6, 1), 0);
    EXPECT_EQ(labels.value(7, 6, 5), 0);
}

TEST_F(LabelPainterPaintTest, PlaneNormalRestrictsTheStrokeToOneVoxelLayer) {
    // Half a voxel along the normal is 1.25 mm: points up to 1.25 mm from a layer's centre paint
    // that layer only, although the ball reaches the layers on both sides.
    auto [scene, painter, normal] = makeSlabScene();

    struct Case {
        double offsetMM;
        int layer;
    };
    // The border between two layers is 1.25 mm from the centre. An offset of 1.0 mm gives z = 4.5
    // + 0.4 = 4.9, still layer 4, while 1.3 mm gives 5.02 and so layer 5.
    Case const cases[] = {{0.0, 4}, {1.0, 4}, {-1.0, 4}, {1.3, 5}, {-1.3, 3}};
    for (Case const& c : cases) {
        // The scene is shared by the cases, so the label map is cleared; otherwise the stroke of
        // the previous case would count as wrong texels.
        fillLabels(
            *scene.labels, [](int, int, int) { return true; }, 0);
        Eigen::Vector3d const point(11.7, 9.2, 4.5 + c.offsetMM / 2.5);
        Eigen::Vector3d const world = worldAt(*scene.image, point);
        ASSERT_TRUE(painter->paint(world, world, false, false, normal)) << c.offsetMM;
        double margin = 0.0;
        // The scale along z is 2.5 / 0.8 = 3.125. The full ball is computed first and then cut
        // down to the one expected layer.
        auto expected = referenceFootprint(slabDims(), {1.0, 1.0, 3.125}, 3.4, point, point, &margin);
        ASSERT_GT(margin, 1e-3);
        keepLayer(expected, c.layer);
        EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0)) << "offset " << c.offsetMM << " mm";
    }
}

TEST_F(LabelPainterPaintTest, AnObliquePlaneKeepsTheTexelsWithinHalfAVoxelStepOfIt) {
    // Planes that follow none of the volume's axes: the ball keeps the texels whose centre lies
    // within the half thickness of the plane through the stroke's point, where a step of one voxel
    // along image axis k moves |n_k| s_k along the image-frame normal n, and the half thickness is
    // half the largest such step.
    auto [scene, painter, sliceNormal] = makeSlabScene();
    // The rotation takes the normals from the image frame to the world, where the painter expects
    // them. The slab's thickness is worked out in the image frame, where the spacings apply.
    Eigen::Matrix3d const rotation = scene.image->get(-1)->matrixToWorld().topLeftCorner<3, 3>();
    Eigen::Vector3d const spacing(0.8, 0.8, 2.5);
    Eigen::Vector3d const point(11.7, 9.2, 4.5);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    for (Eigen::Vector3d imageNormal : {Eigen::Vector3d(0, 1, 1), Eigen::Vector3d(1, 0, 2),
                                        Eigen::Vector3d(2, -1, 1), Eigen::Vector3d(3, 1, 0)}) {
        imageNormal.normalize();
        Eigen::Vector3d const normal = rotation * imageNormal;
        // For (0, 1, 1), normalised to 0.707 each, the steps are 0, 0.57 and 1.77 mm, so the half
        // thickness is 0.88 mm. For (3, 1, 0) the step along x is the largest, 0.76 mm, which
        // gives 0.38 mm.
        double const halfThickness = 0.5 * imageNormal.cwiseAbs().cwiseProduct(spacing).maxCoeff();
        fillLabels(
            *scene.labels, [](int, int, int) { return true; }, 0);
        ASSERT_TRUE(painter->paint(world, world, false, false, normal)) << imageNormal.transpose();
        auto expected = referenceFootprint(slabDims(), {1.0, 1.0, 3.125}, 3.4, point, point);
        double closest = 1e300;
        int kept = 0;
        for (int z = 0; z < slabDims().z(); ++z)
            for (int y = 0; y < slabDims().y(); ++y)
                for (int x = 0; x < slabDims().x(); ++x) {
                    std::size_t const i = std::size_t(x + slabDims().x() * (y + slabDims().y() * z));
                    if (!expected[i]) continue;
                    Eigen::Vector3d const centre =
                        worldAt(*scene.image, Eigen::Vector3d(x + 0.5, y + 0.5, z + 0.5));
                    double const distance = std::abs(normal.dot(centre - world));
                    // Keeps track of how near a texel of the ball comes to the slab's border, on
                    // either side. The assertion below then rules out a result that rounding
                    // decides.
                    closest = std::min(closest, std::abs(distance - halfThickness));
                    expected[i] = distance <= halfThickness;
                    kept += expected[i] ? 1 : 0;
                }
        ASSERT_GT(closest, 1e-3) << imageNormal.transpose() << ": a texel centre on the slab's edge";
        // Guards against a comparison of two nearly empty sets, which would pass without showing
        // anything.
        ASSERT_GT(kept, 10) << imageNormal.transpose();
        EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0)) << imageNormal.transpose();
    }
}

TEST_F(LabelPainterPaintTest, PlaneNormalOfAFlatImageIsIgnoredAndAZeroNormalOfAVolumeRefused) {
    auto flat = makeImageAndLabels({12, 10, 1}, {1.0, 1.0, 1.0});
    auto volume = makeImageAndLabels({12, 10, 4}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    // A length of 1e-13 is as good as zero: no direction can be taken from it reliably.
    Eigen::Vector3d const tiny(0.0, 0.0, 1e-13);

    ASSERT_TRUE(painter.setCurrent(flat.image.get(), flat.labels.get()));
    Eigen::Vector3d const point = worldAt(*flat.image, {6.0, 5.0, 0.0});
    EXPECT_TRUE(painter.paint(point, point, false, false, tiny));
    // The point (6, 5) is a texel corner; the centre of texel (5, 4) is 0.71 texels away from it.
    EXPECT_GT(labelsOf(*flat.labels).value(5, 4), 0);

    ASSERT_TRUE(painter.setCurrent(volume.image.get(), volume.labels.get()));
    Log::ScopedCapture capture;
    Eigen::Vector3d const inside = worldAt(*volume.image, {6.0, 5.0, 2.0});
    // The refusal comes before anything is painted, so the 480 texels of the volume still hold 0.
    EXPECT_FALSE(painter.paint(inside, inside, false, false, tiny));
    EXPECT_EQ(capture.count("Invalid plane normal", Log::Error), 1);
    EXPECT_EQ(countValue(labelsOf(*volume.labels), 0), 12 * 10 * 4);
}

TEST_F(LabelPainterPaintTest, LockedLabelsSurvivePaintingAndErasing) {
    auto scene = makeImageAndLabels({30, 24, 1}, {1.0, 1.0, 1.0});
    // The disc reaches from x = 9.4 to 21.4 and so covers texels of both halves, split at x = 15.
    Eigen::Vector3d const point(15.4, 11.7, 0.0);
    auto const disc = referenceFootprint({30, 24, 1}, {1.0, 1.0, 1.0}, 6.0, point, point);
    Eigen::Vector3d const world = worldAt(*scene.image, point);

    // The left half holds `held`, the right half 4; the locks are 32-bit words, value v being bit
    // v & 31 of word v >> 5, so labels from the first, a middle and the last word are locked.
    struct Case {
        char const* what;
        int held;
        bool erase;
        bool lockHeld;
        int expectedOnHeld;  // texels in the disc that held `held`
        int expectedOnFour;  // texels in the disc that held 4
    };
    // The values sit in different words: 3 is bit 3 of word 0, 40 bit 8 of word 1, 97 bit 1 of
    // word 3, 200 bit 8 of word 6 and 255 bit 31 of word 7. Label 4 is not locked in these cases,
    // so it is painted over or erased each time.
    Case const cases[] = {
        {"paint 5, 3 locked", 3, false, true, 3, 5},
        {"paint 5, 40 locked", 40, false, true, 40, 5},
        {"paint 5, 200 locked", 200, false, true, 200, 5},
        {"paint 5, 255 locked", 255, false, true, 255, 5},
        {"paint 5, nothing locked", 3, false, false, 5, 5},
        {"paint 5, 200 not locked", 200, false, false, 5, 5},
        {"erase, 3 locked", 3, true, true, 3, 0},
        {"erase, 97 locked", 97, true, true, 97, 0},
        {"erase, nothing locked", 3, true, false, 0, 0},
    };
    for (Case const& c : cases) {
        fillLabels(
            *scene.labels, [](int x, int, int) { return x < 15; }, c.held);
        fillLabels(
            *scene.labels, [](int x, int, int) { return x >= 15; }, 4);
        // A new painter for each case starts without the locks of the case before.
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        painter.setRadiusPixels(6.0f);
        painter.setLabel(5);
        painter.setPreserveLabel((unsigned char)c.held, c.lockHeld);
        ASSERT_TRUE(painter.paint(world, world, c.erase, false)) << c.what;
        auto const& labels = labelsOf(*scene.labels);
        int wrong = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 30; ++x) {
                int const before = x < 15 ? c.held : 4;
                // Outside the disc the old label stays. Inside it the result depends on which of
                // the two labels was there, since the lock applies to one of them.
                int const expected = !disc[std::size_t(x + 30 * y)] ? before
                                     : before == c.held             ? c.expectedOnHeld
                                                                    : c.expectedOnFour;
                // Counting the wrong texels gives one failure with the name of the case instead of
                // up to 720 of them.
                wrong += labels.value(x, y) != expected;
            }
        EXPECT_EQ(wrong, 0) << c.what;
    }
}

TEST_F(LabelPainterPaintTest, PreviewFillsOnlyTheStencil) {
    auto scene = makeImageAndLabels({20, 16, 1}, {1.0, 1.0, 1.0});
    fillLabels(
        *scene.labels, [](int x, int, int) { return x < 4; }, 9);
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(3.0f);
    Eigen::Vector3d const point(10.2, 8.3, 0.0);
    auto const expected = referenceFootprint({20, 16, 1}, {1.0, 1.0, 1.0}, 3.0, point, point);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    // Brings the texture up to date beforehand, so that a texture newer than memory after the
    // preview could come from painting alone.
    scene.labels->get(-1)->syncGl();

    ASSERT_TRUE(painter.paint(world, world, false, true));
    EXPECT_FALSE(scene.labels->get(-1)->isGlNewer()) << "the label map is not touched";
    auto const& labels = labelsOf(*scene.labels);
    EXPECT_EQ(countValue(labels, 9), 4 * 16);
    EXPECT_EQ(countValue(labels, 0), 16 * 16);
    auto const& stencil = static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem());
    EXPECT_TRUE(labelsMatch(stencil, expected, 255, 0));

    // The next preview shows exactly its own footprint.
    Eigen::Vector3d const elsewhere(4.6, 4.4, 0.0);
    Eigen::Vector3d const worldElsewhere = worldAt(*scene.image, elsewhere);
    ASSERT_TRUE(painter.paint(worldElsewhere, worldElsewhere, false, true));
    auto const& second = static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem());
    EXPECT_TRUE(labelsMatch(
        second, referenceFootprint({20, 16, 1}, {1.0, 1.0, 1.0}, 3.0, elsewhere, elsewhere), 255, 0));
}

TEST_F(LabelPainterPaintTest, RefusedPaintsChangeNothing) {
    auto scene = makeImageAndLabels({10, 8, 3}, {1.0, 1.0, 1.0}, 0, 3);
    Eigen::Vector3d const point = worldAt(*scene.image, {5.0, 4.0, 1.5});
    {
        LabelPainter painter;
        Log::ScopedCapture capture;
        EXPECT_FALSE(painter.paint(point, point, false, false)) << "no targets";
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        EXPECT_FALSE(painter.paintSegments({}, false, false)) << "no segments";
        // Having no targets or no segments is an ordinary state, so paint returns false without a
        // message; the two cases below are logged as errors.
        EXPECT_EQ(capture.count("", Log::Error) + capture.count("", Log::Warning), 0);
    }
    {
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        // The focus is moved after setCurrent has accepted the pair, so paint itself has to
        // compare the two.
        scene.image->setFocus(1);
        scene.labels->setFocus(2);
        Log::ScopedCapture capture;
        EXPECT_FALSE(painter.paint(point, point, false, false));
        EXPECT_EQ(capture.count("Input image and label map do not have the same focus", Log::Error), 1);
        // Both sets now show frame 1 again, so the next block gets past the focus check and
        // reaches the one for the size.
        scene.labels->setFocus(1);
    }
    {
        // Frame 1 of the label map is replaced by one of another size after the painter was aimed.
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        auto smaller = std::make_shared<SharedImage>(ImageDescriptor(UnsignedByte, 9, 8, 3));
        ASSERT_TRUE(scene.labels->replace(1, smaller));
        Log::ScopedCapture capture;
        EXPECT_FALSE(painter.paint(point, point, false, false));
        EXPECT_EQ(capture.count("Label Map does not have the same dimensions as input", Log::Error), 1);
    }
    // No refusal may leave a trace in any frame. The count is taken from each frame's own size, as
    // the replaced frame 1 has 216 texels and the others 240.
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(countValue(static_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(frame)), 0),
                  int(scene.labels->img(frame)->descriptor().pixelCount()));
}

TEST_F(LabelPainterPaintTest, SegmentsOutOfReachPaintNothingAndLeaveTheStencilBlank) {
    auto scene = makeImageAndLabels({20, 16, 1}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    Eigen::Vector3d const inside = worldAt(*scene.image, {10.0, 8.0, 0.0});
    // Puts a footprint into the stencil first; the blank stencil checked below is then the work of
    // the failed paint and not just its initial state.
    ASSERT_TRUE(painter.paint(inside, inside, false, true));
    ASSERT_GT(countValue(static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem()), 255), 0);

    Eigen::Vector3d const farLeft = worldAt(*scene.image, {-100.0, 8.0, 0.0});
    Eigen::Vector3d const farLeftToo = worldAt(*scene.image, {-90.0, 3.0, 0.0});
    // No segment comes near the image, so paint reports false, yet it still clears the stencil.
    EXPECT_FALSE(painter.paint(farLeft, farLeftToo, false, false));
    EXPECT_EQ(countValue(static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem()), 0),
              20 * 16);
    EXPECT_EQ(countValue(labelsOf(*scene.labels), 0), 20 * 16);

    // Just within reach: the brush around a point 4 texels left of the frame touches column 0.
    painter.setRadiusPixels(5.0f);
    Eigen::Vector3d const nearLeft = worldAt(*scene.image, {-4.0, 8.0, 0.0});
    // The centre of texel (0, 7) is 4.5 to the right of the point and 0.5 above it, so 4.53 away
    // and within the radius of 5. A point outside the frame is therefore no reason to refuse a
    // stroke.
    EXPECT_TRUE(painter.paint(nearLeft, nearLeft, false, false));
    EXPECT_EQ(labelsOf(*scene.labels).value(0, 7), 1);
}

TEST_F(LabelPainterPaintTest, SeveralSegmentsPaintTheUnionOfTheirFootprints) {
    // Each brush pass reads the union so far and writes into another texture, so no pass reads the
    // texture it renders into; the result is the union of the capsules around the polyline.
    Eigen::Vector3i const dims(48, 40, 1);
    auto scene = makeImageAndLabels(dims, {1.0, 1.0, 1.0}, 3);
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(3.3f);
    std::vector<Eigen::Vector3d> const points = {
        {6.2, 5.1, 0}, {30.7, 9.4, 0}, {35.3, 33.8, 0}, {9.6, 28.2, 0}};
    std::vector<LabelPainter::Segment> segments;
    std::vector<bool> expected(std::size_t(dims.prod()), false);
    // Neighbouring points form a segment, so four points give three, and each starts where the one
    // before ends.
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        segments.push_back({worldAt(*scene.image, points[i]), worldAt(*scene.image, points[i + 1])});
        double margin = 0.0;
        auto const capsule =
            referenceFootprint(dims, {1.0, 1.0, 1.0}, 3.3, points[i], points[i + 1], &margin);
        // The margin is checked for each capsule on its own, which is stricter than the union
        // needs but keeps the reference free of texels that rounding could decide.
        ASSERT_GT(margin, 1e-3);
        for (std::size_t t = 0; t < expected.size(); ++t) expected[t] = expected[t] || capsule[t];
    }
    ASSERT_TRUE(painter.paintSegments(segments, false, false));
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0));
}

TEST_F(LabelPainterPaintTest, RadiusZeroPaintsTheTexelsTheSegmentCrosses) {
    Eigen::Vector3i const dims(20, 16, 1);
    auto scene = makeImageAndLabels(dims, {0.7, 1.1, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    // A disc of radius 0 would contain hardly any texel centre, so this radius follows another
    // rule: the texel that holds the point, or those the segment runs through. The dot (7.4, 9.8)
    // thus paints texel (7, 9).
    painter.setRadiusPixels(0.0f);
    painter.setLabel(4);

    Eigen::Vector3d const dot(7.4, 9.8, 0.0);
    ASSERT_TRUE(painter.paint(worldAt(*scene.image, dot), worldAt(*scene.image, dot), false, false));
    EXPECT_EQ(countValue(labelsOf(*scene.labels), 4), 1);
    EXPECT_EQ(labelsOf(*scene.labels).value(7, 9), 4);

    // The line does not cross the texel of the dot: between x = 7 and 8 it runs at y of about 6.2
    // to 6.8. Left in place, the dot would count as a wrong texel.
    fillLabels(
        *scene.labels, [](int, int, int) { return true; }, 0);
    Eigen::Vector3d const from(2.3, 3.6, 0.0), to(17.7, 12.2, 0.0);
    ASSERT_TRUE(painter.paint(worldAt(*scene.image, from), worldAt(*scene.image, to), false, false));
    // Crossing a texel does not depend on the spacing, so the reference can work in pixel space
    // although the texels measure 0.7 by 1.1 mm.
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), crossedTexels(dims, from, to), 4, 0));
}

TEST_F(LabelPainterPaintTest, AdaptivenessKeepsTheStrokeOnSimilarIntensities) {
    // Left of x = 12 the image holds 0, right of it 100; the window spans 0 to 100.
    Eigen::Vector3i const dims(24, 20, 1);
    auto scene = makeImageAndLabels(dims, {1.0, 1.0, 1.0});
    auto& values = static_cast<TypedImage<float>&>(*scene.image->mem(-1));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 24; ++x) values.setValue(x < 12 ? 0.0f : 100.0f, x, y);
    scene.image->get(-1)->setDirtyMem();
    // With radius 6 the disc spans x from 3.5 to 15.5 and so lies across the edge at x = 12, where
    // the intensity jumps over the whole window.
    Eigen::Vector3d const point(9.5, 10.5, 0.0);
    auto const disc = referenceFootprint(dims, {1.0, 1.0, 1.0}, 6.0, point, point);
    Eigen::Vector3d const world = worldAt(*scene.image, point);

    struct Case {
        float adaptiveness;
        bool filter;
        bool crossesTheEdge;
    };
    // Without adaptiveness, and at 0.05, the stroke passes the edge; at 0.8 it stops there, with
    // or without the filter.
    Case const cases[] = {
        {0.0f, false, true}, {0.8f, false, false}, {0.8f, true, false}, {0.05f, false, true}};
    for (Case const& c : cases) {
        fillLabels(
            *scene.labels, [](int, int, int) { return true; }, 0);
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        painter.setRadiusPixels(6.0f);
        painter.setAdaptiveness(c.adaptiveness);
        painter.setFilter(c.filter);
        ASSERT_TRUE(painter.paint(world, world, false, false));
        auto const& labels = labelsOf(*scene.labels);
        int left = 0, right = 0;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 24; ++x) {
                if (!labels.value(x, y)) continue;
                // Adaptiveness may take texels away from the plain disc but must not add others.
                EXPECT_TRUE(disc[std::size_t(x + 24 * y)])
                    << "painted outside the brush at " << x << ", " << y;
                (x < 12 ? left : right)++;
            }
        EXPECT_EQ(labels.value(9, 10), 1) << "the texel under the stroke";
        // About 86 of the disc's 113 texels lie left of the edge. The limit of 60 allows for some
        // loss along the rim but not for a stroke that hardly paints.
        EXPECT_GT(left, 60) << c.adaptiveness;
        EXPECT_EQ(right > 0, c.crossesTheEdge) << "adaptiveness " << c.adaptiveness << " filter " << c.filter;
    }
}

TEST_F(LabelPainterPaintTest, WindowAndLevelComeFromTheInputsDisplayOptions) {
    auto scene = makeImageAndLabels({12, 10, 1}, {1.0, 1.0, 1.0});
    Eigen::Vector3d const point = worldAt(*scene.image, {6.0, 5.0, 0.0});
    {
        LabelPainter painter;
        // This painter goes first, because the component that the second one adds stays on the
        // input and would spoil the check for null.
        painter.setUseWindowLevel(false);
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        ASSERT_TRUE(painter.paint(point, point, false, false));
        EXPECT_EQ(scene.image->components().get<DisplayOptions2d>(), nullptr);
    }
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    ASSERT_TRUE(painter.paint(point, point, false, false));
    EXPECT_NE(scene.image->components().get<DisplayOptions2d>(), nullptr) << "added to the input";
}

TEST_F(LabelPainterPaintTest, FilteredInputFeedsTheBrush) {
    auto scene = makeImageAndLabels({16, 12, 1}, {1.0, 1.0, 1.0});
    LabelPainter painter;
    painter.setFilterInput(true);
    painter.setFilterInputIterations(3);
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(3.0f);
    // The point lies in texel (8, 6), which is the one looked at after the paint with
    // adaptiveness.
    Eigen::Vector3d const point(8.2, 6.3, 0.0);
    auto const disc = referenceFootprint({16, 12, 1}, {1.0, 1.0, 1.0}, 3.0, point, point);
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    // Without adaptiveness the intensities do not matter: the footprint is the plain disc.
    ASSERT_TRUE(painter.paint(world, world, false, false));
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), disc, 1, 0));
    painter.setAdaptiveness(0.5f);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    EXPECT_EQ(labelsOf(*scene.labels).value(8, 6), 1);
}

TEST_F(LabelPainterPaintTest, TheInputsMaskRestrictsTheMerge) {
    Eigen::Vector3i const dims(20, 16, 1);
    auto scene = makeImageAndLabels(dims, {1.0, 1.0, 1.0});
    auto maskImage = std::make_unique<TypedImage<unsigned char>>(ImageDescriptor(UnsignedByte, 20, 16, 1));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 20; ++x) maskImage->setValue(y < 8 ? 1 : 0, x, y);
    // The mask takes over the image that was built for it, so `maskImage` is empty from here on.
    scene.image->get(-1)->setMask(std::make_shared<ExplicitMask>(std::move(maskImage)));

    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(5.0f);
    Eigen::Vector3d const point(10.4, 8.3, 0.0);
    auto expected = referenceFootprint(dims, {1.0, 1.0, 1.0}, 5.0, point, point);
    // The index divided by the width of 20 is the row, and rows 0 to 7 are inside the mask. The
    // stroke's own point is in row 8, outside it, and the part of the disc within the mask is
    // painted all the same.
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = expected[i] && int(i) / 20 < 8;
    Eigen::Vector3d const world = worldAt(*scene.image, point);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0));

    // Without the mask the whole disc is painted again.
    scene.image->get(-1)->setMask(nullptr);
    // Clears the half disc, so that the full disc found below comes from the second paint alone.
    fillLabels(
        *scene.labels, [](int, int, int) { return true; }, 0);
    ASSERT_TRUE(painter.paint(world, world, false, false));
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels),
                            referenceFootprint(dims, {1.0, 1.0, 1.0}, 5.0, point, point), 1, 0));
}

TEST_F(LabelPainterPaintTest, IgnoringTheMatrixTakesPointsInTheCentredImageFrame) {
    Eigen::Vector3i const dims(24, 20, 6);
    auto scene = makeImageAndLabels(dims, {0.5, 0.5, 2.0}, 1);
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setIgnoreMatrix(true);
    painter.setRadiusPixels(2.5f);
    Eigen::Vector3d const point(8.3, 11.6, 2.5);
    // Centred frame: (pixel space - size / 2) * spacing.
    Eigen::Vector3d const centred =
        (point - 0.5 * dims.cast<double>()).cwiseProduct(Eigen::Vector3d(0.5, 0.5, 2.0));
    // The normal is given in the same centred frame, so the z axis is the normal of the slices,
    // and the stroke stays in layer 2.
    ASSERT_TRUE(painter.paint(centred, centred, false, false, Eigen::Vector3d::UnitZ()));
    auto expected = referenceFootprint(dims, {1.0, 1.0, 2.5}, 2.5, point, point);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = expected[i] && int(i) / (24 * 20) == 2;
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0));
    // With the matrix ignored the stencil is not placed in the world either; in the normal case it
    // takes over the matrix of the input.
    EXPECT_TRUE(painter.stencil()->matrix().isIdentity());
}

TEST_F(LabelPainterPaintTest, PaintsTheFocusedFrameOnly) {
    auto scene = makeImageAndLabels({10, 8, 1}, {1.0, 1.0, 1.0}, 0, 3);
    scene.image->setFocus(2);
    // The focus of both sets has to be moved, as paint refuses a pair whose focus differs.
    scene.labels->setFocus(2);
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    Eigen::Vector3d const point = worldAt(*scene.image, {5.0, 4.0, 0.0});
    ASSERT_TRUE(painter.paint(point, point, false, false));
    EXPECT_GT(countValue(static_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(2)), 1), 0);
    // The other two frames keep their 10 * 8 = 80 texels of label 0.
    for (int frame : {0, 1})
        EXPECT_EQ(countValue(static_cast<TypedImage<unsigned char> const&>(*scene.labels->mem(frame)), 0),
                  80);
}

TEST_F(LabelPainterPaintTest, SingleRowAndSingleVoxelImagesPaint) {
    // Frames of one slice are 2D textures whatever their height.
    struct Case {
        Eigen::Vector3i dims;
        Eigen::Vector3d point;
        int paintedTexels;
    };
    // In the row the centres 2.5 to 6.5 are at most 2 away from 4.5 and so within 2.2, which makes
    // five texels. The single voxel has just its own centre to paint.
    Case const cases[] = {{{9, 1, 1}, {4.5, 0.5, 0.0}, 5}, {{1, 1, 1}, {0.5, 0.5, 0.0}, 1}};
    for (Case const& c : cases) {
        auto scene = makeImageAndLabels(c.dims, {1.0, 1.0, 1.0});
        LabelPainter painter;
        ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
        painter.setRadiusPixels(2.2f);
        Eigen::Vector3d const world = worldAt(*scene.image, c.point);
        ASSERT_TRUE(painter.paint(world, world, false, false)) << c.dims.transpose();
        EXPECT_EQ(countValue(labelsOf(*scene.labels), 1), c.paintedTexels) << c.dims.transpose();
    }
}

TEST_F(LabelPainterPaintTest, EachSmoothedPaintStartsFromABlankFootprint) {
    // The smoothing reads the brush's target around the painted box; what an earlier paint left
    // there must not leak into the next one.
    Eigen::Vector3i const dims(40, 24, 1);
    auto scene = makeImageAndLabels(dims, {1.0, 1.0, 1.0});
    LabelPainter painter;
    ASSERT_TRUE(painter.setCurrent(scene.image.get(), scene.labels.get()));
    painter.setRadiusPixels(4.0f);
    painter.setAdaptiveness(0.1f);
    Eigen::Vector3d const first = worldAt(*scene.image, {8.5, 12.5, 0.0});
    // Close enough that the second paint's box overlaps the first footprint.
    Eigen::Vector3d const second = worldAt(*scene.image, {15.5, 12.5, 0.0});
    ASSERT_TRUE(painter.paint(first, first, false, true));
    // The points are 7 texels apart and the radii add up to 8, so the discs overlap a little and
    // the second paint works right beside what the first one left.
    ASSERT_TRUE(painter.paint(second, second, false, true));
    auto const& stencil = static_cast<TypedImage<unsigned char> const&>(*painter.stencil()->mem());
    // Texel (8, 12) has its centre at the first point, 7 texels from the second, so a value there
    // could come from the first preview alone.
    EXPECT_EQ(stencil.value(8, 12), 0) << "the first footprint is gone";
    EXPECT_EQ(stencil.value(15, 12), 255);
    int painted = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) {
            if (!stencil.value(x, y)) continue;
            ++painted;
            // The smoothing may thin the footprint out but not carry it beyond the brush's radius
            // of 4.
            EXPECT_LE((Eigen::Vector2d(x + 0.5, y + 0.5) - Eigen::Vector2d(15.5, 12.5)).norm(), 4.0)
                << x << ", " << y;
        }
    // A full disc of radius 4 has about 50 texels, so the smoothing must leave well over half of
    // them.
    EXPECT_GT(painted, 30);
}

TEST_F(LabelPainterPaintTest, SegmentsAwayFromTheSlicePlanePaintNothing) {
    // The plane runs through the first segment's start; a later segment three layers away
    // reaches no texel of the plane's layer.
    auto [scene, painter, normal] = makeSlabScene();
    // z = 4.5 is the centre of layer 4 and z = 7.5 that of layer 7. The 7.5 mm between them are
    // far more than the 2.72 mm the ball reaches.
    Eigen::Vector3d const a(5.3, 6.2, 4.5), b(15.7, 9.1, 4.5), c(16.2, 14.4, 7.5), d(7.1, 15.3, 7.5);
    std::vector<LabelPainter::Segment> const segments = {
        {worldAt(*scene.image, a), worldAt(*scene.image, b)},
        {worldAt(*scene.image, c), worldAt(*scene.image, d)}};
    ASSERT_TRUE(painter->paintSegments(segments, false, false, normal));
    auto expected = referenceFootprint(slabDims(), {1.0, 1.0, 3.125}, 3.4, a, b);
    // The second segment adds nothing to the expectation, so a paint that gave each segment its
    // own plane would fail here.
    keepLayer(expected, 4);
    EXPECT_TRUE(labelsMatch(labelsOf(*scene.labels), expected, 1, 0));

    // The plane through a first segment out of reach (it only fixes the plane), and a second one
    // in reach three layers away: the paint succeeds but paints nothing.
    fillLabels(
        *scene.labels, [](int, int, int) { return true; }, 0);
    Eigen::Vector3d const outOfReach = worldAt(*scene.image, {-100.0, 10.0, 4.5});
    // True means that a segment came within reach of the volume, not that texels changed: the
    // second segment does reach it, but not in the plane's layer. The 24 * 20 * 9 = 4320 texels
    // therefore stay 0.
    ASSERT_TRUE(painter->paintSegments({{outOfReach, outOfReach}, segments[1]}, false, false, normal));
    EXPECT_EQ(countValue(labelsOf(*scene.labels), 0), slabDims().prod());
}
