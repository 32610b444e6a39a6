/*
 * Checks assignments on images that are never given a GPU copy, so the values come from the
 * processor. Inputs are built with sharedOf, assigned through Array leaves, and read back with
 * valuesOf for the expected memory type. The tests cover choosing the computing type from the
 * output, pixel types without a memory type, reading an image while it is being overwritten, and
 * refusing operands that do not match the output. A refused assignment has to log an error and
 * leave both the pixels and the newer flag as they were.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

namespace {

/// A shared image of the memory type T, width x 1 x 1, holding `values`.
template <typename T>
std::shared_ptr<SharedImage> sharedOf(std::vector<double> const& values,
                                      int pixelType = Utils::pixelTypeId<T>()) {
    // The pixel type code can be given apart from T, which is how the half-float test stores float
    // memory under the HalfFloat code.
    ImageDescriptor descriptor(pixelType, int(values.size()), 1, 1, 1);
    auto image = std::make_unique<TypedImage<T>>(descriptor);
    for (std::size_t i = 0; i < values.size(); ++i) image->pointer()[i] = T(values[i]);
    return std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
}

template <typename T>
std::vector<double> valuesOf(SharedImage& image) {
    // A memory image of another type yields an empty list instead of being read under the wrong
    // type, so comparing it with a non-empty expectation fails.
    auto const* typed = dynamic_cast<TypedImage<T> const*>(image.mem());
    if (!typed) return {};
    return std::vector<double>(typed->pointer(), typed->pointer() + typed->elementCount());
}

/// A memory image of a packed pixel-type code, which has no memory type to compute in.
class PackedImage final : public MemImage {
public:
    explicit PackedImage(int pixelType) : MemImage(ImageDescriptor(pixelType, 2, 1, 1, 1), Owned) {}
    std::unique_ptr<MemImage> clone() const override { return std::make_unique<PackedImage>(pixelType()); }
    void* data() override { return m_bytes; }
    void const* data() const override { return m_bytes; }
    // An element here is a single byte, not a whole packed pixel, so elements 0 and 1 are the two
    // 7s set below.
    double element(std::size_t i) const override { return m_bytes[i]; }
    void setElement(std::size_t i, double value) override { m_bytes[i] = static_cast<unsigned char>(value); }
    std::pair<double, double> valueRange() const override { return {0.0, 0.0}; }

private:
    // The first two bytes are the marker the packed test looks for afterwards; the other 30 start
    // at zero.
    unsigned char m_bytes[32] = {7, 7};
};

template <typename T>
class ImageAssignment : public ::testing::Test {};

using PixelTypes =
    ::testing::Types<char, unsigned char, short, unsigned short, int, unsigned int, float, double>;
// Instantiates the typed test once for each type in the list.
TYPED_TEST_SUITE(ImageAssignment, PixelTypes);

}  // namespace

TYPED_TEST(ImageAssignment, VesselDifferenceIsComputedInTheOutputsMemoryType) {
    using T = TypeParam;
    // The inputs and the differences 7, 30 and 99 all lie between 0 and 127, so one set of numbers
    // serves all eight types, signed char included.
    auto a = sharedOf<T>({9, 40, 100});
    auto b = sharedOf<T>({2, 10, 1});
    auto out = sharedOf<T>({0, 0, 0});
    Array<SharedImage, void> target(*out);
    target = Array<SharedImage, void>(*a) - Array<SharedImage, void>(*b);
    EXPECT_EQ(valuesOf<T>(*out), (std::vector<double>{7, 30, 99}));
    // The memory copy has to be the current one: either it is marked newer, or there is no GPU
    // copy it could lag behind.
    EXPECT_TRUE(out->isMemNewer() || !out->hasGl());
}

TEST(ImageAssignmentDispatch, HalfFloatComputesAsFloat) {
    // The pixel type says HalfFloat while the memory holds floats, and valuesOf<float> would
    // return an empty list if the memory were of another type.
    auto a = sharedOf<float>({1.25, -2.0}, HalfFloat);
    auto out = sharedOf<float>({0, 0}, HalfFloat);
    Array<SharedImage, void> target(*out);
    target = Array<SharedImage, void>(*a) * Scalar<double>(2.0);
    EXPECT_EQ(valuesOf<float>(*out), (std::vector<double>{2.5, -4.0}));
}

TEST(ImageAssignmentDispatch, PackedPixelTypesWriteNothingButMarkTheMemoryCopy) {
    for (int code : {TwoBytes, ThreeBytes, FourBytes}) {
        SCOPED_TRACE(code);
        SharedImage out(std::unique_ptr<MemImage>(std::make_unique<PackedImage>(code)));
        auto a = sharedOf<float>({1, 2});
        Array<SharedImage, void> target(out);
        // Making sure the flag is clear beforehand means that finding it set below can only come
        // from the assignment.
        ASSERT_FALSE(out.isMemNewer());
        target = Array<SharedImage, void>(*a) + Scalar<int>(1);
        EXPECT_TRUE(out.isMemNewer());
        EXPECT_EQ(out.mem()->element(0), 7.0);
        EXPECT_EQ(out.mem()->element(1), 7.0);
    }
}

TEST(ImageAssignmentDispatch, UnsignedByteOutputReadsInputsOfEveryType) {
    auto label = sharedOf<unsigned char>({0, 0, 0});
    auto x = sharedOf<unsigned short>({1, 5, 9});
    Array<SharedImage, unsigned char> target(*label);
    Array<SharedImage, unsigned short> const xLeaf(*x);
    // Only 5 lies between 2 and 8, so it gets 1 + 2 = 3; 1 and 9 fall outside and get 1.
    target = Scalar<int>(1) + Scalar<int>(2) * cast<int>((xLeaf > 2.0) & (xLeaf < 8.0));
    EXPECT_EQ(valuesOf<unsigned char>(*label), (std::vector<double>{1, 3, 1}));
}

TEST(ImageAssignmentInPlace, LabelIsReadBeforeItIsReplaced) {
    auto label = sharedOf<unsigned char>({3, 3});
    auto x = sharedOf<float>({5.0, 50.0});
    Array<SharedImage, unsigned char> target(*label);
    Array<SharedImage, unsigned char> const labelLeaf(*label);
    Array<SharedImage, float> const xLeaf(*x);
    // The target and labelLeaf wrap the same image, so each pixel's old label must be read before
    // the new one is stored. The first becomes 3 + 2 = 5, and the second keeps its 3 because 50 is
    // outside the range.
    target = labelLeaf + Scalar<int>(2) * cast<int>((xLeaf > 1.0) & (xLeaf < 10.0));
    EXPECT_EQ(valuesOf<unsigned char>(*label), (std::vector<double>{5, 3}));
}

TEST(ImageAssignmentInPlace, MaskProductKeepsValuesUnderTheMask) {
    auto image = sharedOf<short>({-4, 9, 300, 7});
    auto mask = typedImage<unsigned char>(4, 1, 1, 1, {1, 0, 1, 0});
    Array<SharedImage, void> target(*image);
    // The mask is an unsigned char image while the output is short, and 300 * 1 must survive, so
    // the product cannot be formed in the mask's type. Pixels under a mask value of 0 become 0,
    // and -4 keeps its sign.
    target = Array<SharedImage, void>(*image) *
             Array<TypedImage<unsigned char>, unsigned char>(*mask).channels({0});
    EXPECT_EQ(valuesOf<short>(*image), (std::vector<double>{-4, 0, 300, 0}));
}

TEST(ImageAssignmentChecks, MismatchedLeavesWriteNothingAndMarkNothing) {
    auto out = sharedOf<float>({1, 1});
    auto bytes = sharedOf<unsigned char>({5, 5});
    auto longer = sharedOf<float>({5, 5, 5});
    Array<SharedImage, void> target(*out);
    // Each expression is built inside its lambda, so an error logged while building or while
    // assigning it lands in the capture opened around the call.
    struct Case {
        char const* what;
        std::function<void()> assign;
        char const* message;
    };
    std::vector<Case> const cases{
        {"other type", [&] { target = Array<SharedImage, void>(*bytes) + Scalar<int>(1); },
         "an operand image of type uint8 cannot be read as float"},
        {"other size", [&] { target = Array<SharedImage, void>(*longer) + Scalar<int>(1); },
         "while the output is"},
        {"fixed type", [&] { target = Array<SharedImage, double>(*out) + Scalar<int>(1); },
         "cannot be read as double"},
        {"channel list", [&] { target = Array<SharedImage, void>(*out).channels({}) + Scalar<int>(1); },
         "a channel view of 0 channels"},
        {"channel index", [&] { target = Array<SharedImage, void>(*out).channels({1}) + Scalar<int>(1); },
         "names channel 1 of an image of 1 channels"},
    };
    // All cases assign to the same output, so each one also relies on the earlier ones having left
    // its 1s and its flag untouched.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Log::ScopedCapture capture;
        c.assign();
        EXPECT_TRUE(capture.contains(c.message, Log::Error));
        EXPECT_FALSE(out->isMemNewer());
        EXPECT_EQ(valuesOf<float>(*out), (std::vector<double>{1, 1}));
    }
    auto floats = sharedOf<float>({2});
    // The output is checked like an operand: the right side holds no image at all, yet the
    // assignment is refused because an unsigned char leaf wraps a float image.
    Array<SharedImage, unsigned char> byteTarget(*floats);
    Log::ScopedCapture capture;
    byteTarget = Scalar<int>(3) + Scalar<int>(0);
    EXPECT_TRUE(capture.contains("an operand image of type float cannot be read as uint8", Log::Error));
    EXPECT_EQ(valuesOf<float>(*floats), (std::vector<double>{2}));
}

TEST(ImageAssignmentInPlace, ChannelsOfAPixelSeeTheChannelsStoredBeforeThem) {
    // Element by element, channel 1 reads channel 0 after it has been replaced: 5 + 1, then 6 + 1.
    auto image =
        std::make_shared<SharedImage>(std::unique_ptr<MemImage>(typedImage<float>(2, 1, 1, 2, {5, 9, 1, 4})));
    Array<SharedImage, void> target(*image);
    // Both output channels read channel 0, so the old values 9 and 4 are never used. The second
    // pixel goes the same way: 1 + 1 = 2, then 2 + 1 = 3. Evaluating the whole right side before
    // storing would give 6, 6, 2, 2 instead.
    target = (Array<SharedImage, void>(*image) + Scalar<int>(1)).channels({0, 0});
    EXPECT_EQ(valuesOf<float>(*image), (std::vector<double>{6, 7, 2, 3}));
}
