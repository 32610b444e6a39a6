/*
 * Checks the arithmetic and comparisons of image descriptors, and the compatibility test between
 * images. Most tests start from the descriptor built by volume(), whose sizes and spacings differ
 * from axis to axis, so a mixed-up axis changes the per-axis results. The comparison tests copy
 * it, alter a field or more in the copy and ask whether the two still match under the given flags.
 * The image test does the same through PlainImage, which is built from a descriptor alone.
 */
#include "host/data/image/Image.h"
#include "host/data/image/ImageDescriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kalvenor;

namespace {

ImageDescriptor volume() {
    ImageDescriptor desc(Short, 4, 6, 8, 2);
    desc.setSpacing(Eigen::Vector3d(0.5, 2.0, 3.0), true);
    return desc;
}

// Adds nothing but the inherited constructors, so a test can make an image straight from a
// descriptor.
class PlainImage : public Image {
public:
    using Image::Image;
};

}  // namespace

TEST(ImageDescriptor, SizesAndDimension) {
    ImageDescriptor desc = volume();
    EXPECT_EQ(desc.pixelCount(), 4u * 6 * 8);
    EXPECT_EQ(desc.elementCount(), 4u * 6 * 8 * 2);
    // 4 * 6 * 8 gives 192 pixels; 2 channels make 384 elements, and 2 bytes per Short make 768
    // bytes.
    EXPECT_EQ(desc.byteSize(), 4u * 6 * 8 * 2 * 2);
    EXPECT_EQ(desc.typeSize(), 2u);
    EXPECT_EQ(desc.dimension(), 3);
    EXPECT_TRUE(desc.extent().isApprox(Eigen::Vector3d(2.0, 12.0, 24.0)));
    EXPECT_EQ(ImageDescriptor(UnsignedByte, 5, 3).dimension(), 2);
    EXPECT_EQ(ImageDescriptor(UnsignedByte, 5, 1).dimension(), 1);
    // Without a channel argument the 2 channels set by volume() must survive the resize; only an
    // explicit count replaces them.
    desc.setDimensions(Eigen::Vector3i(7, 1, 1));
    EXPECT_EQ(desc.channels, 2);
    desc.setDimensions(Eigen::Vector3i(7, 1, 1), 3);
    EXPECT_EQ(desc.channels, 3);
}

TEST(ImageDescriptor, ByteSizeIs64BitAndSaturatesInsteadOfOverflowing) {
    // The product is 2^41 bytes, which a 32-bit intermediate result would lose.
    ImageDescriptor big(Double, 65536, 65536, 16, 4);
    EXPECT_EQ(big.byteSize(), 65536ull * 65536 * 16 * 4 * 8);
    EXPECT_TRUE(big.isValid());
    // The true product is close to 2^127, so plain 64-bit arithmetic would wrap to a wrong size.
    // The largest value marks the overflow, and isValid() must reject such a descriptor.
    ImageDescriptor huge(Double, 2147483647, 2147483647, 2147483647, 2147483647);
    EXPECT_EQ(huge.byteSize(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(huge.isValid());
    // A negative width has to count as no bytes, not as a huge number after conversion to
    // unsigned.
    EXPECT_EQ(ImageDescriptor(Float, -3, 2, 1).byteSize(), 0u);
    EXPECT_FALSE(ImageDescriptor(Float, -3, 2, 1).isValid());
    EXPECT_FALSE(ImageDescriptor(TwoBytes, 3, 2, 1).isValid());
    EXPECT_FALSE(ImageDescriptor(Float, 3, 2, 1, 0).isValid());
}

TEST(ImageDescriptor, PixelToImagePutsTheCentreOfTheImageAtTheOrigin) {
    ImageDescriptor desc = volume();
    // Pixel centres: (i + 0.5 - w/2) * sx.
    EXPECT_TRUE(desc.pixelToImage(Eigen::Vector3d(0, 0, 0)).isApprox(Eigen::Vector3d(-0.75, -5.0, -10.5)));
    // The middle of a 4 x 6 x 8 grid lies at index (size - 1) / 2 on each axis. isZero() is needed
    // here because isApprox() has a relative tolerance, which is useless against a zero vector.
    EXPECT_TRUE(desc.pixelToImage(Eigen::Vector3d(1.5, 2.5, 3.5)).isZero());
    // Fractional and negative indices must survive the round trip too, so neither direction may
    // round or clamp.
    Eigen::Vector3d p(1.25, -2.0, 7.0);
    EXPECT_TRUE(desc.imageToPixel(desc.pixelToImage(p)).isApprox(p));
}

TEST(ImageDescriptor, IsApproxAndEquality) {
    ImageDescriptor a = volume();
    ImageDescriptor b = a;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.isApprox(b));
    // Far below the tolerance of isApprox(), yet enough to make the exact comparison fail.
    b.spacing.x() += 1e-12;
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a != b);
    EXPECT_TRUE(a.isApprox(b));
    // Spacing and shift now both differ clearly, so the match below depends on the flag skipping
    // both. Channels are not covered by it, as the next change shows.
    b.spacing.x() = 0.6;
    b.shift = 3.0;
    EXPECT_FALSE(a.isApprox(b));
    EXPECT_TRUE(a.isApprox(b, ImageDescriptor::IgnoreSpacingAndValueMapping));
    b = a;
    b.channels = 1;
    EXPECT_FALSE(a.isApprox(b, ImageDescriptor::IgnoreSpacingAndValueMapping));
    b = a;
    // Every ordered comparison with NaN is false, so a check written as "difference > tolerance"
    // would wrongly accept this spacing.
    b.spacing.y() = std::nan("");
    EXPECT_FALSE(a.isApprox(b));
}

TEST(ImageDescriptor, IsApproxFlags33CompareTheGridOnly) {
    // The labels and the mapped image differ in pixel type, shift and scale but share sizes,
    // channels and spacing, so ignoring the type alone is not enough for a match.
    ImageDescriptor const image = volume();
    ImageDescriptor labels = image;
    labels.pixelType = UnsignedByte;
    labels.shift = 0.0;
    labels.scale = 1.0;
    ImageDescriptor mapped = image;
    mapped.shift = 1024.0;
    mapped.scale = 0.5;
    EXPECT_FALSE(labels.isApprox(mapped));
    EXPECT_TRUE(labels.isApprox(mapped, 33)) << "type and value mapping are ignored";
    EXPECT_FALSE(labels.isApprox(mapped, ImageDescriptor::IgnorePixelType)) << "shift and scale still count";
    struct Case {
        char const* what;
        void (*change)(ImageDescriptor&);
    };
    // Each entry changes one field that flags 33 must still compare. The lambdas capture nothing,
    // which lets them convert to the plain function pointer in Case.
    Case const cases[] = {
        {"width", [](ImageDescriptor& d) { d.width += 1; }},
        {"slices", [](ImageDescriptor& d) { d.slices += 1; }},
        {"channels", [](ImageDescriptor& d) { d.channels += 1; }},
        {"spacing", [](ImageDescriptor& d) { d.spacing.z() *= 2.0; }},
        {"spacing flag", [](ImageDescriptor& d) { d.isMetric = !d.isMetric; }},
    };
    for (Case const& c : cases) {
        // A fresh copy for each case keeps the changes from adding up and hiding a field that is
        // not compared.
        ImageDescriptor other = labels;
        c.change(other);
        EXPECT_FALSE(other.isApprox(mapped, 33)) << c.what;
    }
}

TEST(ImageDescriptor, ValueMappingRoundTrips) {
    ImageDescriptor desc = volume();
    desc.shift = 1024;
    desc.scale = 0.5;
    // Reading divides by the scale and then subtracts the shift: 100 / 0.5 - 1024 = -824. Writing
    // undoes this in reverse order: (-824 + 1024) * 0.5 = 100.
    EXPECT_DOUBLE_EQ(desc.storageToOriginal(100.0), 100.0 / 0.5 - 1024);
    EXPECT_DOUBLE_EQ(desc.originalToStorage(desc.storageToOriginal(100.0)), 100.0);
}

TEST(Image, CompatibleComparesWhatItsFlagsSay) {
    ImageDescriptor base = volume();
    PlainImage image(base);
    struct Case {
        char const* what;
        void (*change)(ImageDescriptor&);
        // The middle flag has the opposite sense of its neighbours: true makes the check stricter
        // there, but looser for type and spacing.
        bool ignorePixelType, compareChannels, ignoreSpacing;
        bool expected;
    };
    // The width and slices cases use the loosest flags, so sizes must count regardless. The last
    // entry differs in type, channels and spacing at once and passes because its flags skip all
    // three.
    Case const cases[] = {
        {"identical", [](ImageDescriptor&) {}, false, true, false, true},
        {"other width", [](ImageDescriptor& d) { d.width = 5; }, true, false, true, false},
        {"other slices", [](ImageDescriptor& d) { d.slices = 1; }, true, false, true, false},
        {"other type", [](ImageDescriptor& d) { d.pixelType = UnsignedByte; }, false, false, true, false},
        {"other type ignored", [](ImageDescriptor& d) { d.pixelType = UnsignedByte; }, true, false, true, true},
        {"other channels", [](ImageDescriptor& d) { d.channels = 1; }, false, true, false, false},
        {"channels not compared", [](ImageDescriptor& d) { d.channels = 1; }, false, false, false, true},
        {"other spacing", [](ImageDescriptor& d) { d.spacing.z() = 3.5; }, false, true, false, false},
        {"spacing ignored", [](ImageDescriptor& d) { d.spacing.z() = 3.5; }, false, true, true, true},
        {"label map flags", [](ImageDescriptor& d) { d.pixelType = UnsignedByte; d.channels = 1; d.spacing.x() = 9; },
         true, false, true, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDescriptor changed = base;
        c.change(changed);
        EXPECT_EQ(image.compatible(PlainImage(changed), c.ignorePixelType, c.compareChannels, c.ignoreSpacing),
                  c.expected);
    }
}
