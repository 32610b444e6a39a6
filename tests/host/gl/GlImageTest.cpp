/*
 * Uploads known memory images into GlImage textures and checks what comes back, either through
 * download() or by reading the texture with OpenGL directly. A parameterised suite sends every
 * combination of pixel type, channel count and slice count through upload, download and
 * texture-to-texture copy. The remaining tests pin down the value mapping (normalised integers,
 * clear values, the lowest signed value) and region copies, swaps and typed uploads. Refused
 * operations are checked by return value and by the error lines a scoped log capture collects. The
 * fixture is GlTest throughout, since the tests make OpenGL calls.
 */
#include "host/gl/image/GlImage.h"
#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

#include <QOpenGLFunctions_3_3_Core>

#include <tuple>

using namespace Kalvenor;
using Testing::patternImage;
using Testing::sameElements;

namespace {

// One parameter set of the round-trip suite. Width and height are fixed in the tests, so only the
// properties that select the texture format and the 2D or 3D target vary.
struct Shape {
    int pixelType;
    int channels;
    int slices;
};

// Googletest needs a unique name per parameter, so all three fields go into it: two channels and
// three slices end in "_c2_s3". A field added to Shape has to appear here too if shapes can differ
// in it alone.
std::string shapeName(::testing::TestParamInfo<Shape> const& info) {
    return std::string(pixelTypeName(info.param.pixelType)) + "_c" + std::to_string(info.param.channels) + "_s" +
           std::to_string(info.param.slices);
}

// Gives eight shapes per pixel type, four channel counts times two slice counts. One slice
// exercises 2D textures and three slices exercise 3D ones.
std::vector<Shape> allShapes() {
    std::vector<Shape> shapes;
    for (int type : kPixelTypes)
        for (int channels = 1; channels <= 4; ++channels)
            for (int slices : {1, 3}) shapes.push_back({type, channels, slices});
    return shapes;
}

}  // namespace

class GlImageRoundTrip : public GlTest, public ::testing::WithParamInterface<Shape> {};

TEST_P(GlImageRoundTrip, UploadThenDownloadGivesTheSameValues) {
    // Width 5 makes rows whose byte length is not a multiple of four.
    ImageDescriptor descriptor(GetParam().pixelType, 5, 3, GetParam().slices, GetParam().channels);
    auto source = patternImage(descriptor);
    GlImage image(*source);
    ASSERT_TRUE(image.isValid());
    // A single-slice image must become a 2D texture; only more than one slice makes it 3D.
    EXPECT_EQ(image.is3D(), GetParam().slices > 1);
    EXPECT_EQ(image.formatChannels(), GetParam().channels);
    auto downloaded = image.download();
    ASSERT_NE(downloaded, nullptr);
    EXPECT_EQ(downloaded->descriptor(), descriptor);
    EXPECT_TRUE(sameElements(*source, *downloaded));
}

TEST_P(GlImageRoundTrip, CopyIntoAnotherImageKeepsValues) {
    ImageDescriptor descriptor(GetParam().pixelType, 5, 3, GetParam().slices, GetParam().channels);
    auto source = patternImage(descriptor);
    GlImage from(*source);
    // Built from the descriptor alone, so matching values in the download can only have arrived
    // through update().
    GlImage to(descriptor);
    ASSERT_TRUE(to.update(from));
    auto downloaded = to.download();
    ASSERT_NE(downloaded, nullptr);
    EXPECT_TRUE(sameElements(*source, *downloaded));
}

INSTANTIATE_TEST_SUITE_P(AllTypes, GlImageRoundTrip, ::testing::ValuesIn(allShapes()), shapeName);

using GlImageTest = GlTest;

TEST_F(GlImageTest, FormatsFollowTypeAndChannels) {
    struct Case {
        int pixelType;
        int channels;
        int format;
    };
    // HalfFloat, Int, UnsignedInt and Double have no format of their own here and map to 32-bit
    // float formats. Five channels, or the TwoBytes type, have no format at all and give 0.
    Case const cases[] = {{UnsignedByte, 1, GL_R8},        {Byte, 2, GL_RG8_SNORM},     {UnsignedShort, 3, GL_RGB16},
                          {Short, 4, GL_RGBA16_SNORM},     {Float, 1, GL_R32F},         {HalfFloat, 2, GL_RG32F},
                          {Int, 1, GL_R32F},               {UnsignedInt, 4, GL_RGBA32F}, {Double, 3, GL_RGB32F},
                          {UnsignedByte, 5, 0},            {TwoBytes, 1, 0}};
    for (Case const& c : cases)
        EXPECT_EQ(GlImage::defaultInternalFormat(c.pixelType, c.channels), c.format)
            << pixelTypeName(c.pixelType) << " x" << c.channels;
}

TEST_F(GlImageTest, TextureValuesAreNormalisedStoredValues) {
    // A float view of the texture shows what shaders read: stored value / type maximum.
    TypedImage<short> source(ImageDescriptor(Short, 2, 1));
    source.setValue(32767, 0, 0);
    source.setValue(-16384, 1, 0);
    GlImage image(source);
    ASSERT_TRUE(image.isValid());
    float texels[2] = {0, 0};
    GL::Functions* f = GL::Context::functions();
    // glGetTexImage reads from whatever is bound to the target, so the image is bound first and
    // the binding is reset to 0 afterwards.
    f->glBindTexture(GL_TEXTURE_2D, image.id());
    f->glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, texels);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_FLOAT_EQ(texels[0], 1.0f);
    // The divisor is 32767, not 32768, so -16384 reads as slightly below -0.5 (about -0.500015).
    EXPECT_NEAR(texels[1], -16384.0 / 32767.0, 1e-6);
}

// Signed normalised formats divide by the positive maximum and clamp at -1. For a byte, -128 / 127
// is below -1, becomes -1, and is scaled back to -127; -32768 likewise becomes -32767.
TEST_F(GlImageTest, MostNegativeSignedValueReadsBackOneHigher) {
    TypedImage<char> bytes(ImageDescriptor(Byte, 1, 1));
    bytes.setValue(-128, 0, 0);
    auto byteCopy = GlImage(bytes).download();
    ASSERT_NE(byteCopy, nullptr);
    EXPECT_EQ(byteCopy->element(0), -127.0);
    TypedImage<short> shorts(ImageDescriptor(Short, 1, 1));
    shorts.setValue(-32768, 0, 0);
    auto shortCopy = GlImage(shorts).download();
    ASSERT_NE(shortCopy, nullptr);
    EXPECT_EQ(shortCopy->element(0), -32767.0);
}

TEST_F(GlImageTest, ClearFillsEveryTexelOfEverySlice) {
    struct Case {
        int pixelType;
        int slices;
    };
    for (Case c : {Case{UnsignedByte, 1}, Case{UnsignedByte, 4}, Case{Float, 2}, Case{UnsignedShort, 3}, Case{Byte, 2}}) {
        ImageDescriptor descriptor(c.pixelType, 3, 2, c.slices, 2);
        GlImage image(*patternImage(descriptor));
        // Clear values given as unsigned char are themselves normalised by 255: 51 means 0.2 and
        // 255 means 1.0, whatever the pixel type of the image.
        ASSERT_TRUE(image.clear<unsigned char>(Eigen::Matrix<unsigned char, 4, 1>(51, 255, 0, 0)));
        auto downloaded = image.download();
        ASSERT_NE(downloaded, nullptr);
        // The type maximum by which a normalised value is multiplied in storage. The last branch
        // stands for UnsignedShort, so a new type in the case list needs its own branch.
        double const factor = c.pixelType == Float ? 1.0 : c.pixelType == UnsignedByte ? 255.0
                              : c.pixelType == Byte ? 127.0 : 65535.0;
        // The images have two interleaved channels, so i is the first channel of a texel and i + 1
        // the second.
        for (std::size_t i = 0; i < std::size_t(downloaded->elementCount()); i += 2) {
            // Integer targets hold the nearest step to 0.2: 51 for UnsignedByte, round(25.4) = 25
            // for Byte, 13107 for UnsignedShort. Float keeps 0.2f, which is not equal to the
            // double 0.2.
            double const expected = c.pixelType == Float ? 0.2f : std::round(0.2 * factor);
            ASSERT_NEAR(downloaded->element(i), expected, 1e-6) << pixelTypeName(c.pixelType) << " element " << i;
            ASSERT_NEAR(downloaded->element(i + 1), factor, 1e-5) << pixelTypeName(c.pixelType) << " element " << i;
        }
    }
}

TEST_F(GlImageTest, FloatClearValueIsTakenAsIs) {
    GlImage image(ImageDescriptor(Float, 2, 2, 2, 1));
    ASSERT_TRUE(image.clear<float>(Eigen::Vector4f(-2.5f, 0, 0, 0)));
    auto downloaded = image.download();
    // Eight elements: 2 x 2 texels in 2 slices with one channel.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(downloaded->element(i), -2.5);
}

TEST_F(GlImageTest, CopyOfARegionLeavesTheRestUntouched) {
    ImageDescriptor descriptor(UnsignedByte, 4, 3, 3, 1);
    auto source = patternImage(descriptor);
    GlImage from(*source);
    GlImage to(descriptor);
    ASSERT_TRUE(to.clear<unsigned char>(Eigen::Matrix<unsigned char, 4, 1>::Zero()));
    // Both corners are inclusive, so the region covers x 1 to 2, y 1 to 2 after clamping, and z 1:
    // four texels.
    Eigen::AlignedBox3i region(Eigen::Vector3i(1, 1, 1), Eigen::Vector3i(2, 5, 1));  // clamped to y <= 2
    ASSERT_TRUE(to.update(from, &region));
    auto result = to.download();
    auto const& typed = static_cast<TypedImage<unsigned char> const&>(*result);
    auto const& expected = static_cast<TypedImage<unsigned char> const&>(*source);
    for (int z = 0; z < 3; ++z)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                // No upper test on y is needed because the loop ends at the last row, which is
                // where the region is clamped.
                bool inside = x >= 1 && x <= 2 && y >= 1 && z == 1;
                EXPECT_EQ(typed.value(x, y, z), inside ? expected.value(x, y, z) : 0) << x << "," << y << "," << z;
            }
}

TEST_F(GlImageTest, SwapExchangesTexturesButNotDescriptors) {
    ImageDescriptor descriptor(UnsignedByte, 3, 3);
    TypedImage<unsigned char> ones(descriptor), twos(descriptor);
    ones.fill(1);
    twos.fill(2);
    GlImage a(ones), b(twos);
    b.setSpacing(Eigen::Vector3d(0.5, 0.5, 2.0));
    // The ids are taken before the swap, as afterwards neither object can tell which texture it
    // started with.
    unsigned const idA = a.id(), idB = b.id();
    ASSERT_TRUE(a.swapTexID(b));
    EXPECT_EQ(a.id(), idB);
    EXPECT_EQ(b.id(), idA);
    EXPECT_EQ(a.download()->element(0), 2.0);
    EXPECT_EQ(b.download()->element(0), 1.0);
    // Spacing belongs to the image object and stays put while the texture moves: b keeps its own
    // spacing although it now shows the content of a.
    EXPECT_EQ(b.spacing(), Eigen::Vector3d(0.5, 0.5, 2.0));
    EXPECT_EQ(a.spacing(), Eigen::Vector3d::Ones());
}

TEST_F(GlImageTest, MismatchedImagesAreRefusedWithALogLine) {
    GlImage small(ImageDescriptor(UnsignedByte, 3, 3));
    GlImage large(ImageDescriptor(UnsignedByte, 4, 3));
    GlImage floats(ImageDescriptor(Float, 3, 3));
    Log::ScopedCapture capture;
    unsigned const smallId = small.id();
    EXPECT_FALSE(small.swapTexID(large));
    EXPECT_FALSE(small.swapTexID(floats));
    EXPECT_EQ(small.id(), smallId);
    EXPECT_FALSE(small.update(large));
    TypedImage<float> wrongType(ImageDescriptor(Float, 3, 3));
    EXPECT_FALSE(small.update(wrongType));
    EXPECT_FALSE(small.download(wrongType));
    std::vector<float> buffer(9);
    EXPECT_FALSE(small.update(buffer.data()));
    // One error line for each of the six refused calls: two swaps, three updates and one download.
    // Adding a refused call above changes this number.
    EXPECT_EQ(capture.count("", Log::Error), 6);
}

TEST_F(GlImageTest, InvalidDescriptorsGiveNoTexture) {
    Log::ScopedCapture capture;
    // In turn: a zero width, five channels, a pixel type without a texture format, and a width of
    // 1048576 texels.
    for (ImageDescriptor descriptor : {ImageDescriptor(UnsignedByte, 0, 3), ImageDescriptor(UnsignedByte, 2, 2, 1, 5),
                                       ImageDescriptor(TwoBytes, 2, 2), ImageDescriptor(Float, 1 << 20, 2)}) {
        GlImage image(descriptor);
        EXPECT_FALSE(image.isValid()) << descriptor.describe();
        EXPECT_EQ(image.download(), nullptr);
        EXPECT_FALSE(image.clear<float>(Eigen::Vector4f::Zero()));
    }
    // A lower bound of one line per descriptor, which leaves room for the failed download and
    // clear to log as well.
    EXPECT_GE(capture.count("", Log::Error), 4);
}

TEST_F(GlImageTest, TypedUploadReplacesTheContent) {
    ImageDescriptor descriptor(UnsignedShort, 2, 2, 2, 1);
    GlImage image(descriptor);
    // The raw pointer passed to update() carries no length, so the vector has to hold all 2 x 2 x
    // 2 = 8 values. The 65535 covers the top of the type's range.
    std::vector<unsigned short> values = {0, 1, 2, 3, 65535, 5, 6, 7};
    ASSERT_TRUE(image.update(values.data()));
    auto downloaded = image.download();
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(downloaded->element(i), values[i]);
}
