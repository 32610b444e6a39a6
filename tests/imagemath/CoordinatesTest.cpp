/*
 * Tests the coordinate leaf, which computes its value from a pixel position, image geometry and a
 * coordinate type instead of reading pixels. The type selects the raw index, the texture
 * coordinate, the centred position in millimetres or that position transformed by matrix zero.
 * Channels 0 to 2 give the axes and later ones give 1, unless the linear flag folds the
 * coordinates into one value. Most tests build the leaf directly from descriptors and matrices
 * through leafOf, and others obtain it from makeCoordinates over a shared image. The rest covers
 * reporting, copying, rebuilding from accessors and a leaf without images.
 */
#include "imagemath/ImageMath.h"

#include "host/core/log/Log.h"
#include "host/testing/ImageBuilders.h"
#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

using MemCoordinates = Coordinates<TypedImage<float> const>;

ImageDescriptor descriptor(int width, int height, int slices,
                           Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones(), int pixelType = Float,
                           int channels = 1) {
    ImageDescriptor d(pixelType, width, height, slices, channels);
    d.spacing = spacing;
    return d;
}

// Builds a leaf for one image and derives the inverse from the matrix, so the matrix passed in has
// to be invertible. The form has an effect on the value when linear is true.
MemCoordinates leafOf(ImageDescriptor const& d, CoordinateType type,
                      Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity(),
                      Eigen::Vector4d const& form = Eigen::Vector4d::Zero(), bool linear = false) {
    return MemCoordinates({d}, {matrix}, {matrix.inverse()}, form, linear, type);
}

// The index comes last and defaults to 0 because the leaf works from the position alone.
double at(MemCoordinates const& leaf, int x, int y, int z, int c, std::int64_t index = 0) {
    return internal::evaluate(leaf, index, Eigen::Vector4i(x, y, z, c));
}

}  // namespace

TEST(Coordinates, IntegerIndexPerAxisAndHomogeneousOne) {
    auto const leaf = leafOf(descriptor(8, 9, 3), CoordinateIndex);
    EXPECT_EQ(at(leaf, 5, 7, 2, 0), 5.0);
    EXPECT_EQ(at(leaf, 5, 7, 2, 1), 7.0);
    EXPECT_EQ(at(leaf, 5, 7, 2, 2), 2.0);
    EXPECT_EQ(at(leaf, 5, 7, 2, 3), 1.0);
}

TEST(Coordinates, ScaledIndexIsTheTextureCoordinateOfThePixelCentre) {
    auto const leaf = leafOf(descriptor(4, 8, 2), CoordinateScaledIndex);
    EXPECT_EQ(leaf.axisFactors(), Eigen::Vector3d(0.25, 0.125, 0.5));
    // The value is (index + 0.5) / extent. For x that is 3.5 / 4 = 0.875, for y 7.5 / 8 = 0.9375
    // and for z 1.5 / 2 = 0.75.
    EXPECT_EQ(at(leaf, 3, 0, 0, 0), 3 * 0.25 + 0.25 * 0.5);
    EXPECT_EQ(at(leaf, 0, 7, 1, 1), 0.9375);
    EXPECT_EQ(at(leaf, 0, 7, 1, 2), 0.75);
}

TEST(Coordinates, ImageCoordinatesAreCentredInMillimetres) {
    auto const leaf = leafOf(descriptor(4, 4, 1), CoordinateImage);
    for (int c = 0; c < 3; ++c) {
        // The origin is the middle of the image, (extent - 1) / 2 in pixels. With 4 pixels the
        // first centre lies at 0 - 1.5, and a single slice lies at 0.
        EXPECT_EQ(at(leaf, 0, 0, 0, c), c < 2 ? -1.5 : 0.0) << c;
        EXPECT_EQ(at(leaf, 3, 3, 0, c), c < 2 ? 1.5 : 0.0) << c;
    }
    auto const spaced = leafOf(descriptor(4, 2, 3, {0.5, 0.75, 1.25}), CoordinateImage);
    // Centring comes before scaling: x is (1 - 1.5) * 0.5 = -0.25, y is (1 - 0.5) * 0.75 = 0.375
    // and z is (2 - 1) * 1.25 = 1.25.
    EXPECT_EQ(at(spaced, 1, 1, 2, 0), -0.25);
    EXPECT_EQ(at(spaced, 1, 1, 2, 1), 0.375);
    EXPECT_EQ(at(spaced, 1, 1, 2, 2), 1.25);
}

TEST(Coordinates, MatrixFormulaAppliesMatrixZeroToTheImageCoordinates) {
    ImageDescriptor const d = descriptor(5, 4, 3, {0.5, 0.75, 1.25});
    auto const identity = leafOf(d, CoordinateMatrix);
    auto const image = leafOf(d, CoordinateImage);
    Eigen::Matrix4d const matrix = Kalvenor::Testing::nonIdentityMatrix(1);
    auto const rotated = leafOf(d, CoordinateMatrix, matrix);
    // A type value outside the named ones falls back to the matrix formula, so it has to match the
    // rotated leaf.
    auto const otherType = leafOf(d, static_cast<CoordinateType>(7), matrix);
    for (Eigen::Vector3i const& pixel :
         {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(4, 1, 2), Eigen::Vector3i(2, 3, 1)}) {
        Eigen::Vector4d const expected = matrix * d.pixelToImage(pixel.cast<double>()).homogeneous();
        for (int c = 0; c < 4; ++c) {
            SCOPED_TRACE(c);
            EXPECT_EQ(at(identity, pixel.x(), pixel.y(), pixel.z(), c),
                      at(image, pixel.x(), pixel.y(), pixel.z(), c));
            // Channel 3 is the constant 1 and is not taken from the fourth row of the matrix
            // product.
            double const want = c < 3 ? expected[c] : 1.0;
            EXPECT_NEAR(at(rotated, pixel.x(), pixel.y(), pixel.z(), c), want, 1e-12);
            EXPECT_NEAR(at(otherType, pixel.x(), pixel.y(), pixel.z(), c), want, 1e-12);
        }
    }
}

TEST(Coordinates, MakeCoordinatesGivesWorldPositionsThroughTheMatrixFormula) {
    Kalvenor::Testing::ImageSetOptions options;
    options.dims = {6, 5, 4};
    auto set = Kalvenor::Testing::makeImageSet(options);
    SharedImage const& image = *set->getShared(0);
    // With an identity matrix the world position would equal the image position, and the test
    // could not tell whether the matrix was applied.
    ASSERT_FALSE(image.matrix().isIdentity());

    auto const world = makeCoordinates(image, CoordinateMatrix);
    static_assert(std::is_same_v<decltype(world), Coordinates<SharedImage const> const>);
    EXPECT_EQ(world.imgDesc(), image.descriptor());
    EXPECT_EQ(world.numImgs(), 1);
    EXPECT_EQ(world.name, "uninitialized");
    for (Eigen::Vector3i const& pixel : {Eigen::Vector3i(0, 0, 0), Eigen::Vector3i(5, 2, 3)}) {
        Eigen::Vector3d const expected = image.pixelToWorld(pixel.cast<double>());
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(internal::evaluate(world, 0, Eigen::Vector4i(pixel.x(), pixel.y(), pixel.z(), c)),
                        expected[c], 1e-9);
    }
    auto const columns = makeCoordinates(image, CoordinateIndex);
    EXPECT_EQ(internal::evaluate(columns, 0, Eigen::Vector4i(4, 3, 2, 0)), 4.0);
    EXPECT_EQ(columns.coordinateType(), CoordinateIndex);
}

TEST(Coordinates, LinearFormGivesOneValueOnEveryChannelWhateverTheType) {
    Eigen::Vector4d const form(1.0, 2.0, 3.0, 4.0);
    ImageDescriptor const d = descriptor(4, 4, 2, {0.5, 1.0, 2.0});
    auto const indexForm = leafOf(d, CoordinateIndex, Eigen::Matrix4d::Identity(), form, true);
    // The form is a dot product with (x, y, z) plus its fourth entry, here 1*1 + 2*2 + 3*1 + 4 =
    // 12. The channel plays no part, so even channel 4 returns 12 and not 1.
    for (int c = 0; c < 5; ++c) EXPECT_EQ(at(indexForm, 1, 2, 1, c), 1.0 + 4.0 + 3.0 + 4.0) << c;

    // The form applies to the coordinates of the type: here the centred image coordinates.
    auto const imageForm = leafOf(d, CoordinateImage, Eigen::Matrix4d::Identity(), form, true);
    // The pixel lies at (-0.25, 0.5, 1.0) in image coordinates, so the expected value is -0.25 + 1
    // + 3 + 4 = 7.75.
    Eigen::Vector3d const p = d.pixelToImage({1.0, 2.0, 1.0});
    double const expected = form.head<3>().dot(p) + form[3];
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(at(imageForm, 1, 2, 1, c), expected, 1e-12) << c;
}

TEST(Coordinates, ChannelsFromThreeOnAreOneAndTheIndexIsNotRead) {
    for (CoordinateType type : {CoordinateMatrix, CoordinateImage, CoordinateScaledIndex, CoordinateIndex}) {
        auto const leaf = leafOf(descriptor(4, 3, 2), type, Kalvenor::Testing::nonIdentityMatrix());
        EXPECT_EQ(at(leaf, 2, 1, 1, 3), 1.0) << type;
        EXPECT_EQ(at(leaf, 2, 1, 1, 9), 1.0) << type;
        EXPECT_EQ(at(leaf, 2, 1, 1, 1, 0), at(leaf, 2, 1, 1, 1, 12345)) << type;
    }
}

TEST(Coordinates, ReportsDescriptorZeroAsStoredEveryImageAndStrategyTwo) {
    ImageDescriptor const first = descriptor(7, 3, 1, {0.5, 0.5, 1.0}, UnsignedShort, 2);
    ImageDescriptor const second = descriptor(2, 2, 2);
    // Two descriptors go with one matrix and no inverses. The image count and the number of linear
    // forms follow the descriptors, so the lists need not have equal lengths.
    MemCoordinates const leaf({first, second}, {Eigen::Matrix4d::Identity()}, {}, Eigen::Vector4d::Zero(),
                              false, CoordinateIndex);
    EXPECT_EQ(leaf.imgDesc(), first);
    EXPECT_EQ(leaf.numImgs(), 2);
    EXPECT_EQ(leaf.deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ(leaf.linearForms().size(), 2u);
}

TEST(Coordinates, CopyEvaluatesAlikeAndKeepsItsNameWhileARebuildStartsUnnamed) {
    auto const source = leafOf(descriptor(4, 3, 2, {0.5, 0.75, 1.25}), CoordinateMatrix,
                               Kalvenor::Testing::nonIdentityMatrix(2), Eigen::Vector4d(1, 0, 0, 0), false);
    // The source must be named before it is copied, otherwise a kept name and a fresh one would
    // look the same.
    internal::tagAndAssignNamesHelper(source, "p");
    ASSERT_EQ(source.name, "pcoordinates0");

    MemCoordinates const copy(source);
    EXPECT_EQ(copy.name, "pcoordinates0");
    EXPECT_EQ(copy.glFlag, source.glFlag);
    // Rebuilding through the accessors changes the container type while keeping geometry and
    // formula. It makes a new leaf and not a copy, so the name is not carried over.
    Coordinates<TypedImage<short> const> const rebuilt(source.imageDescriptors(), source.matrices(),
                                                       source.inverseMatrices(), source.formVector(),
                                                       source.isLinear(), source.coordinateType());
    EXPECT_EQ(rebuilt.name, "uninitialized");
    EXPECT_EQ(rebuilt.linearForms(), source.linearForms());
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(at(copy, 3, 1, 0, c), at(source, 3, 1, 0, c));
        EXPECT_EQ(internal::evaluate(rebuilt, 0, Eigen::Vector4i(3, 1, 0, c)), at(source, 3, 1, 0, c));
    }
}

TEST(Coordinates, LeafWithoutImagesCountsNoneWarnsAndStillEvaluates) {
    // The capture has to exist before the leaf, since the warning is logged during construction.
    Log::ScopedCapture capture;
    MemCoordinates const leaf({}, {}, {}, Eigen::Vector4d::Zero(), false, CoordinateImage);
    EXPECT_TRUE(capture.contains("without images", Log::Warning));
    EXPECT_EQ(leaf.numImgs(), 0);
    EXPECT_EQ(leaf.imgDesc(), ImageDescriptor());
    // The result equals the centring formula at an extent of zero with unit spacing: 0 - (0 - 1) /
    // 2 = 0.5.
    EXPECT_EQ(at(leaf, 0, 0, 0, 0), 0.5);
    // One linear form is present even without images.
    EXPECT_EQ(leaf.linearForms().size(), 1u);
}
