/*
 * Builds the expression trees used for fluoroscopy masking and checks them as a whole. The column
 * bound compares each colour with the gray of equal length, sums the absolute differences, tests
 * the sum against a threshold and multiplies the outcome by the pixel's column. The second tree
 * multiplies an image by channel 0 of a mask. Static assertions fix the exact node types, and the
 * tests then check result types, descriptors, image counts, device strategies, values and names
 * after copying. Trees are built over a colour image in memory, with the coordinate leaf in either
 * its shared-image or its memory-image form.
 */
#include "imagemath/ImageMath.h"

#include "tests/imagemath/ImageMathFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;
using internal::BinaryOpTpl;
using internal::ChannelReductionTpl;
using internal::ChannelSwizzleViewTpl;
using internal::UnaryOpTpl;

namespace {

using FloatLeaf = MemoryLeaf<float>;
using ColourView = ChannelSwizzleViewTpl<FloatLeaf>;
using DivideNode =
    BinaryOpTpl<ImgOps::divide, ChannelSwizzleViewTpl<ChannelReductionTpl<ImgOps::length, ColourView>>,
                Scalar<double>>;
using MinusNode = BinaryOpTpl<ImgOps::minus, DivideNode, ColourView>;
using GreaterNode =
    BinaryOpTpl<ImgOps::greater, ChannelReductionTpl<ImgOps::add, UnaryOpTpl<ImgOps::abs, MinusNode>>,
                Scalar<double>>;
// C is the image container behind the coordinate leaf. It changes the node type but not the
// values, so one alias serves both forms of the product.
template <typename C>
using ProductNode = BinaryOpTpl<ImgOps::mult, GreaterNode, ChannelSwizzleViewTpl<Coordinates<C const>>>;
template <typename Left>
using MaskNode = BinaryOpTpl<ImgOps::mult, Left, ChannelSwizzleViewTpl<MemoryLeaf<unsigned char>>>;

/// The colour test of the column bound over F, as the masking algorithm writes it.
GreaterNode colourDeparts(FloatLeaf const& colour, double colorThreshold) {
    // A gray (g, g, g) has length g * sqrt(3), so dividing by sqrt(3) gives back g and every
    // difference vanishes. Red (1, 0, 0) gives about 0.577, and its differences sum to 0.423 +
    // 0.577 + 0.577 = 1.577. The quotient is repeated on three channels so that it can be
    // subtracted from the colour channel by channel.
    auto const divide = colour.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0);
    static_assert(std::is_same_v<decltype(divide), DivideNode const>);
    auto const minus = divide - colour.xyz();
    static_assert(std::is_same_v<decltype(minus), MinusNode const>);
    // The local nodes end with this function, so the returned tree has to own copies of them. The
    // image behind the colour leaf is not part of the tree and must outlive it.
    return abs(minus).channelSum() > colorThreshold;
}

/// The column bound's product over F and the coordinate leaf of `image`.
auto columnProduct(FloatLeaf const& colour, SharedImage const& image, double colorThreshold) {
    return colourDeparts(colour, colorThreshold) * makeCoordinates(image, CoordinateIndex).channels({0});
}

/// The same product with the coordinate leaf in its memory-image form for T.
template <typename T>
ProductNode<TypedImage<T>> memoryColumnProduct(FloatLeaf const& colour, SharedImage const& image,
                                               double colorThreshold = 0.1) {
    // The shared-image leaf serves as a source of descriptors, matrices and form. No image of type
    // T is needed, because a coordinate leaf does not read pixels.
    auto const source = makeCoordinates(image, CoordinateIndex);
    Coordinates<TypedImage<T> const> const leaf(source.imageDescriptors(), source.matrices(),
                                                source.inverseMatrices(), source.formVector(),
                                                source.isLinear(), source.coordinateType());
    return colourDeparts(colour, colorThreshold) * leaf.channels({0});
}

template <typename T>
void expectMemoryMaskProductIsDouble() {
    auto image = typedImage<T>(4, 3, 1, 1);
    auto mask = typedImage<unsigned char>(4, 3, 1, 1);
    // Both operands have value types known at compile time, and the product is then Double for
    // every T, even when image and mask are both bytes.
    auto const node = MemoryLeaf<T>(*image) * MemoryLeaf<unsigned char>(*mask).channels({0});
    static_assert(std::is_same_v<decltype(node), MaskNode<MemoryLeaf<T>> const>);
    EXPECT_EQ(node.resultPixelType(), Double);
    EXPECT_EQ(node.imgDesc().pixelType, Double);
    EXPECT_EQ(node.numImgs(), 1);
    EXPECT_EQ(node.deviceStrategy(), DeviceStrategyProcessor);
}

template <typename T>
void expectMemoryColumnProductIsDouble(FloatLeaf const& colour, SharedImage const& image) {
    auto const node = memoryColumnProduct<T>(colour, image);
    EXPECT_EQ(node.resultPixelType(), Double);
    EXPECT_EQ(node.numImgs(), 1);
    EXPECT_EQ(node.deviceStrategy(), DeviceStrategyProcessor);
}

/// A float colour image of 3 x 2 pixels: gray, red, blue twice as bright; then three grays.
std::unique_ptr<TypedImage<float>> colourImage() {
    // Pixels are interleaved, three values each. The first row holds (1, 1, 1), (1, 0, 0) and (0,
    // 0, 2); the second holds grays 5, 0 and 3, so black is covered as well.
    return typedImage<float>(3, 2, 1, 3, {1, 1, 1, 1, 0, 0, 0, 0, 2, 5, 5, 5, 0, 0, 0, 3, 3, 3});
}

/// The colour image F with its float leaf, and the algorithm's input image for the coordinates.
class FluoroscopyTrees : public ::testing::Test {
protected:
    std::unique_ptr<TypedImage<float>> colour = colourImage();
    std::unique_ptr<SharedImage> input = sharedImage(UnsignedShort);
    // Members are initialised in declaration order, and this one dereferences colour, so it has to
    // stay below it.
    FloatLeaf const leaf{*colour};

    // Walks down the left side of the product: the comparison, its channel sum, the absolute value
    // and then the difference. The reference points into the product, which has to stay alive
    // while it is used.
    static MinusNode const& minusOf(ProductNode<SharedImage> const& product) {
        return product.left().left().operandExpr().operandExpr();
    }
};

}  // namespace

TEST_F(FluoroscopyTrees, ResultPixelTypesOfTheColumnBound) {
    auto const product = columnProduct(leaf, *input, 0.1);
    static_assert(std::is_same_v<decltype(product), ProductNode<SharedImage> const>);
    EXPECT_EQ(minusOf(product).left().resultPixelType(), Double);  // divide
    EXPECT_EQ(minusOf(product).resultPixelType(), Double);         // minus
    // A comparison yields bytes, but multiplying it by the coordinates brings the product back to
    // Double.
    EXPECT_EQ(product.left().resultPixelType(), UnsignedByte);                                      // greater
    EXPECT_EQ(product.resultPixelType(), Double);

    // The container type of the coordinate leaf must not influence the result type, so each
    // supported pixel type is tried.
    expectMemoryColumnProductIsDouble<char>(leaf, *input);
    expectMemoryColumnProductIsDouble<unsigned char>(leaf, *input);
    expectMemoryColumnProductIsDouble<short>(leaf, *input);
    expectMemoryColumnProductIsDouble<unsigned short>(leaf, *input);
    expectMemoryColumnProductIsDouble<int>(leaf, *input);
    expectMemoryColumnProductIsDouble<unsigned int>(leaf, *input);
    expectMemoryColumnProductIsDouble<float>(leaf, *input);
    expectMemoryColumnProductIsDouble<double>(leaf, *input);
}

TEST_F(FluoroscopyTrees, DescriptorsFollowTheColourImageWithTheStoredPixelTypes) {
    auto const product = columnProduct(leaf, *input, 0.1);
    auto const& greater = product.left();
    auto const& minus = minusOf(product);

    ImageDescriptor const divideDescriptor = minus.left().imgDesc();
    EXPECT_EQ(divideDescriptor.pixelType, Double);
    EXPECT_EQ(divideDescriptor.channels, 3);
    // Width, height and slices come from the colour image on the left, not from the input image
    // behind the coordinates.
    EXPECT_EQ(divideDescriptor.dimensions(), Eigen::Vector3i(3, 2, 1));
    EXPECT_EQ(minus.imgDesc().channels, 3);
    EXPECT_EQ(greater.imgDesc().channels, 1);
    EXPECT_EQ(greater.imgDesc().pixelType, UnsignedByte);
    ImageDescriptor const productDescriptor = product.imgDesc();
    EXPECT_EQ(productDescriptor.pixelType, Double);
    EXPECT_EQ(productDescriptor.channels, 1);
    EXPECT_EQ(productDescriptor.dimensions(), Eigen::Vector3i(3, 2, 1));
    // The coordinate view reports the input image's type with one channel.
    EXPECT_EQ(product.right().imgDesc().pixelType, UnsignedShort);
    EXPECT_EQ(product.right().imgDesc().channels, 1);
}

TEST_F(FluoroscopyTrees, ColumnProductIsTheColumnOfPixelsThatDepartFromGray) {
    // The two thresholds separate the coloured pixels. Red deviates by about 1.577 and passes 0.1
    // but not 2.0, while blue, twice as bright, deviates by about 3.155 and passes both.
    for (double const threshold : {0.1, 2.0}) {
        auto const product = columnProduct(leaf, *input, threshold);
        auto const memory = memoryColumnProduct<unsigned short>(leaf, *input, threshold);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x) {
                Eigen::Vector3d rgb;
                for (int c = 0; c < 3; ++c) rgb[c] = colour->pointer()[(y * 3 + x) * 3 + c];
                double deviation = 0.0;
                // Recomputes the deviation straight from the stored pixels, independently of the
                // nodes. Rounding may leave a tiny remainder for gray, far below either threshold.
                for (int c = 0; c < 3; ++c) deviation += std::abs(rgb.norm() / std::sqrt(3.0) - rgb[c]);
                // A result of 0 stands both for a gray pixel and for column 0.
                double const expected = deviation > threshold ? x : 0.0;
                Eigen::Vector4i const p(x, y, 0, 0);
                EXPECT_DOUBLE_EQ(internal::evaluate(product, y * 3 + x, p), expected) << x << "," << y;
                EXPECT_DOUBLE_EQ(internal::evaluate(memory, y * 3 + x, p), expected);
            }
        }
    }
    // Red departs from gray, so its column counts; gray does not.
    auto const product = columnProduct(leaf, *input, 0.1);
    EXPECT_EQ(internal::evaluate(product, 1, Eigen::Vector4i(1, 0, 0, 0)), 1.0);
    EXPECT_EQ(internal::evaluate(product, 0, Eigen::Vector4i(0, 0, 0, 0)), 0.0);
}

TEST_F(FluoroscopyTrees, ImageCountsWithAndWithoutCoordinateImages) {
    auto const product = columnProduct(leaf, *input, 0.1);
    EXPECT_EQ(product.numImgs(), 1);
    EXPECT_EQ(product.left().numImgs(), 1);

    ImageDescriptor const d = input->descriptor();
    auto const noImages =
        colourDeparts(leaf, 0.1) *
        Coordinates<SharedImage const>({}, {}, {}, Eigen::Vector4d::Zero(), false, CoordinateIndex)
            .channels({0});
    // The product reports the larger count of its two sides. The colour side has one image, so a
    // coordinate leaf without images still gives 1, and one with three descriptors gives 3.
    EXPECT_EQ(noImages.numImgs(), 1);
    auto const threeImages =
        colourDeparts(leaf, 0.1) *
        Coordinates<SharedImage const>({d, d, d}, {}, {}, Eigen::Vector4d::Zero(), false, CoordinateIndex)
            .channels({0});
    EXPECT_EQ(threeImages.numImgs(), 3);
}

TEST_F(FluoroscopyTrees, MemoryLeavesMakeEveryNodeProcessorOnly) {
    auto const product = columnProduct(leaf, *input, 0.1);
    auto const& greater = product.left();
    auto const& minus = minusOf(product);
    // A node can do no more than its weakest operand, so the memory leaf at the bottom pulls down
    // all nodes above it, including the product whose right side could use the GPU.
    EXPECT_EQ(minus.left().deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(minus.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(greater.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(product.deviceStrategy(), DeviceStrategyProcessor);
    // The coordinate view alone could run anywhere.
    EXPECT_EQ(product.right().deviceStrategy(), DeviceStrategyGpuWhenResident);

    // Over a shared float image the same shapes may use the GPU, unless a view has five entries.
    auto shared = sharedImage(Float, 3);
    Array<SharedImage, float> const sharedLeaf(*shared);
    auto const sharedMinus =
        sharedLeaf.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0) - sharedLeaf.xyz();
    // The scalar divisor and threshold do not lower the strategy; the shared leaf and the views
    // decide it.
    EXPECT_EQ(sharedMinus.deviceStrategy(), DeviceStrategyGpuWhenResident);
    EXPECT_EQ((abs(sharedMinus).channelSum() > 0.1).deviceStrategy(), DeviceStrategyGpuWhenResident);
    // The five-entry view drops to the processor, and the sum and comparison above it follow,
    // although the leaf itself allows the GPU.
    auto const wide = sharedLeaf.channels({0, 1, 2, 0, 1}).channelSum() > 0.1;
    EXPECT_EQ(wide.deviceStrategy(), DeviceStrategyProcessor);
}

TEST_F(FluoroscopyTrees, MaskProductOverTheRunTimeImageKeepsItsPixelType) {
    auto image = sharedImage(Short);
    auto mask = typedImage<unsigned char>(4, 3, 1, 1, {0, 1});
    // With void as the value type the pixel type is known only at run time, and the product then
    // keeps the image's own Short. The typed memory leaves at the end of this test give Double,
    // even for short.
    Array<SharedImage, void> const leaf(*image);
    auto const node = leaf * MemoryLeaf<unsigned char>(*mask).channels({0});
    static_assert(std::is_same_v<decltype(node), MaskNode<Array<SharedImage, void>> const>);
    EXPECT_EQ(node.resultPixelType(), Short);
    EXPECT_EQ(node.imgDesc().pixelType, Short);
    EXPECT_EQ(node.numImgs(), 1);
    // min(view limit 2, image leaf 2, mask leaf copy 0).
    EXPECT_EQ(node.deviceStrategy(), DeviceStrategyProcessor);
    EXPECT_EQ(node.left().deviceStrategy(), DeviceStrategyGpuWhenResident);

    expectMemoryMaskProductIsDouble<char>();
    expectMemoryMaskProductIsDouble<unsigned char>();
    expectMemoryMaskProductIsDouble<short>();
    expectMemoryMaskProductIsDouble<unsigned short>();
    expectMemoryMaskProductIsDouble<int>();
    expectMemoryMaskProductIsDouble<unsigned int>();
    expectMemoryMaskProductIsDouble<float>();
    expectMemoryMaskProductIsDouble<double>();
}

TEST_F(FluoroscopyTrees, MaskProductMultipliesByMaskChannelZero) {
    auto image = typedImage<float>(2, 2, 1, 1, {1.5, -2.0, 3.0, 4.0});
    // The mask has two channels, and channel 1 holds 9 throughout. Reading the mask by the
    // product's own index would pick up those nines; going through the view gives 1, 0, 1, 0 for
    // the four pixels.
    auto mask = typedImage<unsigned char>(2, 2, 1, 2, {1, 9, 0, 9, 1, 9, 0, 9});
    auto const node = MemoryLeaf<float>(*image) * MemoryLeaf<unsigned char>(*mask).channels({0});
    double const expected[] = {1.5, 0.0, 3.0, 0.0};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(internal::evaluate(node, i, Eigen::Vector4i(i % 2, i / 2, 0, 0)), expected[i]) << i;
}

TEST_F(FluoroscopyTrees, CopiesRenameEveryLeafAndKeepScalarNames) {
    auto const product = columnProduct(leaf, *input, 0.1);
    // Generating the expression string assigns the names. Without this step the originals would be
    // unnamed too, and comparing them with the copy would show nothing.
    product.evalString(true);
    auto const& minus = minusOf(product);
    // The reference is into the original product, so the later copy must leave these names
    // untouched for the comparison to hold.
    ASSERT_NE(minus.right().operandExpr().name, "uninitialized");
    std::string const thresholdName = product.left().right().name;
    std::string const rootName = minus.left().right().name;
    ASSERT_NE(thresholdName, "uninitialized");

    auto const copy = product;
    auto const& copiedMinus = minusOf(copy);
    EXPECT_EQ(copiedMinus.right().operandExpr().name, "uninitialized");
    // Leads from the quotient through the repeating view, the length and the colour view to the
    // second use of the colour leaf. Both uses are separate copies, and both must lose their
    // names.
    EXPECT_EQ(copiedMinus.left().left().operandExpr().operandExpr().operandExpr().name, "uninitialized");
    EXPECT_EQ(copiedMinus.right().operandExpr().deviceStrategy(), DeviceStrategyProcessor);
    // Scalars behave differently from image leaves: the copy keeps their names together with their
    // values, so the threshold 0.1 and the divisor sqrt(3) stay tied to the names given before.
    EXPECT_EQ(copy.left().right().name, thresholdName);
    EXPECT_EQ(copiedMinus.left().right().name, rootName);
    EXPECT_EQ(copy.left().right().value, 0.1);
    EXPECT_EQ(copiedMinus.left().right().value, std::sqrt(3.0));
}
