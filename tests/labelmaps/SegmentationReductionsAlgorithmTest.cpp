/*
 * Checks the centre of gravity and the summed size that are measured for each frame of a label
 * map. compute() fills one centre and one sum per frame, and centersOfGravityWorld() turns the
 * centres into poses, being empty until a run has succeeded. Centres count each labelled pixel
 * once, while sums add up the pixel values and multiply them by the pixel area or voxel volume.
 * The last test drives GlReduction directly and compares it with sums from a plain loop.
 */
#include <gtest/gtest.h>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlReduction.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "labelmaps/SegmentationReductionsAlgorithm.h"

using namespace Kalvenor;

namespace {

class SegmentationReductionsTest : public GlTest {};

// The cast is unchecked: T must match the pixel type the set was built with, so unsigned char goes
// with UnsignedByte and float with Float.
template <typename T>
TypedImage<T>& typed(SharedImageSet& set, int frame = 0) {
    return static_cast<TypedImage<T>&>(*set.mem(frame));
}

std::unique_ptr<SharedImageSet> labelMap(int pixelType, Eigen::Vector3i const& dims, int frames = 1) {
    Testing::ImageSetOptions options;
    options.pixelType = pixelType;
    options.dims = dims;
    options.frames = frames;
    options.modality = Data::LABEL;
    return Testing::makeImageSet(options);  // spacing (0.5, 0.75, 1.25), non-identity matrices
}

}  // namespace

TEST_F(SegmentationReductionsTest, OnePixelGivesItsCentreItsSizeAndItsWorldPosition) {
    struct Case {
        Eigen::Vector3i dims;
        Eigen::Vector3i pixel;
    };
    // Sizes past one reduction block in each axis, a 2D map and a single row.
    Case const cases[] = {
        {{19, 11, 7}, {13, 2, 5}},
        {{10, 9, 3}, {0, 8, 0}},
        {{23, 17, 1}, {21, 9, 0}},
    };
    for (Case const& c : cases) {
        auto labels = labelMap(UnsignedByte, c.dims);
        typed<unsigned char>(*labels).setValue(1, c.pixel.x(), c.pixel.y(), c.pixel.z());
        labels->get(0)->setDirtyMem();
        SegmentationReductionsAlgorithm algorithm(labels.get());
        EXPECT_TRUE(algorithm.centersOfGravityWorld().empty()) << "nothing before a run";
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        bool const volume = c.dims.z() > 1;
        // Pixel coordinates put the centre of a pixel half a unit past its index, so pixel (13, 2,
        // 5) gives (13.5, 2.5, 5.5). A single slice has no depth, so its z is 0 and not 0.5.
        Eigen::Vector3d expected = c.pixel.cast<double>() + Eigen::Vector3d::Constant(0.5);
        if (!volume) expected.z() = 0.0;
        ASSERT_EQ(algorithm.centersOfGravityPixels().size(), 1u);
        EXPECT_TRUE(algorithm.centersOfGravityPixels()[0].isApprox(expected, 1e-6))
            << algorithm.centersOfGravityPixels()[0].transpose();
        // The one pixel has value 1, so the sum is the size of one element: 0.46875 for a voxel
        // and 0.375 for a 2D pixel.
        double const size = volume ? 0.5 * 0.75 * 1.25 : 0.5 * 0.75;
        EXPECT_DOUBLE_EQ(algorithm.sums()[0], size);
        std::vector<Eigen::Matrix4d> const poses = algorithm.centersOfGravityWorld();
        ASSERT_EQ(poses.size(), 1u);
        // pixelToWorld() takes the plain index here, so the pose must not carry the half-pixel
        // offset: a centre at 13.5 belongs to index 13.
        Eigen::Vector3d const world = labels->get(0)->pixelToWorld(c.pixel.cast<double>());
        // The extra parentheses keep the macro from splitting its argument at the comma in
        // block<3, 1>.
        EXPECT_TRUE((poses[0].block<3, 1>(0, 3).isApprox(world, 1e-9))) << poses[0];
        Eigen::Matrix4d const toWorld = labels->get(0)->matrixToWorld();
        EXPECT_TRUE((poses[0].block<3, 3>(0, 0).isApprox(toWorld.block<3, 3>(0, 0), 1e-12)));
    }
}

TEST_F(SegmentationReductionsTest, CentresCountEachLabelledPixelOnceAndSumsWeighByValue) {
    auto labels = labelMap(UnsignedByte, {12, 10, 1}, 3);
    // Frame 0: two pixels of label 3; frame 1: empty; frame 2: a 0/1 block.
    typed<unsigned char>(*labels, 0).setValue(3, 2, 3);
    typed<unsigned char>(*labels, 0).setValue(3, 6, 5);
    // Columns 1 to 9 and rows 4 to 7 make 9 * 4 = 36 pixels centred on (5.5, 6.0).
    for (int y = 4; y < 8; ++y)
        for (int x = 1; x < 10; ++x) typed<unsigned char>(*labels, 2).setValue(1, x, y);
    SegmentationReductionsAlgorithm algorithm(labels.get());
    Log::ScopedCapture capture;
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    double const area = 0.5 * 0.75;
    EXPECT_TRUE(algorithm.centersOfGravityPixels()[0].isApprox(Eigen::Vector3d(4.5, 4.5, 0.0), 1e-6));
    EXPECT_DOUBLE_EQ(algorithm.sums()[0], 6 * area) << "label values weigh the sum";
    // An empty frame does not fail the run: it gives an exact zero centre and sum, logs one
    // warning and still has its own pose, so results keep lining up with frame numbers.
    EXPECT_EQ(algorithm.centersOfGravityPixels()[1], Eigen::Vector3d::Zero());
    EXPECT_EQ(algorithm.sums()[1], 0.0);
    EXPECT_EQ(capture.count("no labelled pixels", Log::Warning), 1);
    EXPECT_TRUE(algorithm.centersOfGravityPixels()[2].isApprox(Eigen::Vector3d(5.5, 6.0, 0.0), 1e-6));
    EXPECT_DOUBLE_EQ(algorithm.sums()[2], 36 * area);
    EXPECT_EQ(algorithm.centersOfGravityWorld().size(), 3u);
}

TEST_F(SegmentationReductionsTest, OtherPixelTypesAreMeasuredOnTheirValuesAndMaskedByACopy) {
    auto labels = labelMap(Float, {9, 9, 1});
    typed<float>(*labels).setValue(2.5f, 1, 1);
    typed<float>(*labels).setValue(0.5f, 7, 3);  // becomes 0 or 1 in the copy: rounded
    typed<float>(*labels).setValue(1.0f, 4, 7);
    SegmentationReductionsAlgorithm algorithm(labels.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    // The values 2.5 + 0.5 + 1.0 make 4.0, so the sum uses the original floats and not the rounded
    // copy.
    EXPECT_NEAR(algorithm.sums()[0], 4.0 * 0.5 * 0.75, 1e-6);
    Eigen::Vector3d const centre = algorithm.centersOfGravityPixels()[0];
    // Rounding 0.5 may go either way, so both results are accepted: about (4.5, 4.17) with the
    // pixel counted and (3.0, 4.5) without it.
    bool const halfKept =
        centre.isApprox(Eigen::Vector3d((1.5 + 7.5 + 4.5) / 3, (1.5 + 3.5 + 7.5) / 3, 0), 1e-6);
    bool const halfDropped = centre.isApprox(Eigen::Vector3d(3.0, 4.5, 0), 1e-6);
    EXPECT_TRUE(halfKept || halfDropped) << centre.transpose();
}

TEST_F(SegmentationReductionsTest, MissingInputAndCompatibility) {
    SegmentationReductionsAlgorithm nothing(nullptr);
    Log::ScopedCapture capture;
    nothing.compute();
    EXPECT_EQ(nothing.status(), 3);
    // A set without frames is handled like a null pointer: status 3 and no poses.
    SharedImageSet empty;
    SegmentationReductionsAlgorithm noFrames(&empty);
    noFrames.compute();
    EXPECT_EQ(noFrames.status(), 3);
    EXPECT_TRUE(noFrames.centersOfGravityWorld().empty());
    auto labels = labelMap(UnsignedByte, {4, 4, 1});
    EXPECT_TRUE(SegmentationReductionsAlgorithm::createCompatible(DataList({labels.get()}), nullptr));
    // The algorithm takes exactly one image set, and the same set listed twice counts as two.
    EXPECT_FALSE(
        SegmentationReductionsAlgorithm::createCompatible(DataList({labels.get(), labels.get()}), nullptr));
    EXPECT_FALSE(SegmentationReductionsAlgorithm::createCompatible(DataList({&empty}), nullptr));
}

TEST_F(SegmentationReductionsTest, GlReductionSumsEveryChannelUnderAMask) {
    ImageDescriptor descriptor(Float, 20, 13, 3, 2);
    TypedImage<float> values(descriptor);
    TypedImage<unsigned char> maskValues(ImageDescriptor(UnsignedByte, 20, 13, 3, 1));
    double sums[2] = {0, 0};
    double masked[2] = {0, 0};
    for (int i = 0; i < 20 * 13 * 3; ++i) {
        // The two channels are interleaved. Channel 0 holds varying values, while channel 1 holds
        // ones, so its sum is the pixel count: 780 in all and 156 under the mask, which keeps each
        // fifth pixel.
        values.pointer()[2 * i] = float(i % 17);
        values.pointer()[2 * i + 1] = 1.0f;
        maskValues.pointer()[i] = (unsigned char)(i % 5 == 0);
        sums[0] += i % 17;
        sums[1] += 1;
        if (i % 5 == 0) {
            masked[0] += i % 17;
            masked[1] += 1;
        }
    }
    GlImage image(values);
    GlImage mask(maskValues);
    GlReduction reduction(GlReduction::Sum);
    std::vector<double> const all = reduction.compute(image);
    ASSERT_EQ(all.size(), 2u);
    // Exact comparison works because the values are small whole numbers; the largest sum, 6225, is
    // far within what a float holds exactly.
    EXPECT_EQ(all[0], sums[0]);
    EXPECT_EQ(all[1], sums[1]);
    std::vector<double> const inside = reduction.compute(image, &mask);
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0], masked[0]);
    EXPECT_EQ(inside[1], masked[1]);

    // The mask has one slice against three in the image. A mismatch gives an empty result, not a
    // partial sum.
    GlImage wrongSize(TypedImage<unsigned char>(ImageDescriptor(UnsignedByte, 20, 13, 1, 1)));
    Log::ScopedCapture capture;
    EXPECT_TRUE(reduction.compute(image, &wrongSize).empty());
    EXPECT_TRUE(GlReduction(GlReduction::ReductionOperator(0)).compute(image).empty());
}
