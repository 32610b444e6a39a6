/*
 * Exercises the compatibility check between an image and a label map, the repair that makes an
 * existing label map fit, and the creation of a new one. Image sets are built from option structs,
 * and the label options start from the image options, so a test changes just the property it is
 * about. The repair works in place: tests write marker pixels first, call it, and read the same
 * set again. Several then run the strict check on the result, which ties the functions together:
 * whatever they produce has to give 0.
 */
#include "seg/tools/Utils.h"

#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kalvenor;
using Kalvenor::Testing::ImageSetOptions;
using Kalvenor::Testing::makeImageSet;

namespace {

// The modality the strict check accepts for a label map, and the one the repair writes back after
// a test has set 0.
constexpr int kLabel = 8;

ImageSetOptions imageOptions(int frames = 1) {
    ImageSetOptions o;
    o.pixelType = 5123;  // 16-bit image
    o.dims = {7, 5, 3};
    o.frames = frames;
    return o;
}

// Size, spacing and matrix agree with the image because they come from the same options; pixel
// type and modality are what differ.
ImageSetOptions labelOptions(int frames = 1) {
    ImageSetOptions o = imageOptions(frames);
    o.pixelType = 5121;
    o.modality = kLabel;
    return o;
}

// The cast is unchecked, so the frame must really hold unsigned char pixels, as sets built from
// labelOptions() do.
TypedImage<unsigned char>& labels(SharedImageSet& set, int frame) {
    return static_cast<TypedImage<unsigned char>&>(*set.mem(frame));
}

}  // namespace

TEST(IsCompatibleLabelMap, CompatibleGivesZeroStrictAndRelaxed) {
    auto image = makeImageSet(imageOptions(2));
    auto labelMap = makeImageSet(labelOptions(2));
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), 0);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, true), 0);
}

TEST(IsCompatibleLabelMap, EachMismatchGivesItsCode) {
    struct Case {
        char const* what;
        ImageSetOptions labelMap;
        // Expected codes with the last argument false (strict) and true (relaxed). Relaxed skips
        // modality, frame count and spacing, so 1, 5 and 6 become 0, while 2, 3 and 4 stay.
        int strict;
        int relaxed;
    };
    auto with = [](auto change) {
        ImageSetOptions o = labelOptions(3);
        change(o);
        return o;
    };
    // In the spacing cases a difference of 1e-9 along z is already code 6. NaN compares unequal to
    // everything, so it must end up there too and not slip through as a match.
    Case const cases[] = {
        {"modality", with([](ImageSetOptions& o) { o.modality = 0; }), 1, 0},
        {"frame count", with([](ImageSetOptions& o) { o.frames = 2; }), 5, 0},
        {"16-bit", with([](ImageSetOptions& o) { o.pixelType = 5123; }), 2, 2},
        {"two channels", with([](ImageSetOptions& o) { o.channels = 2; }), 3, 3},
        {"16-bit and two channels", with([](ImageSetOptions& o) {
             // Both properties are wrong, and the answer 2 shows that pixel type is tested before
             // channels.
             o.pixelType = 5123;
             o.channels = 2;
         }),
         2, 2},
        {"geometry", with([](ImageSetOptions& o) {
             o.dims = {7, 5, 4};
         }),
         4, 4},
        {"spacing", with([](ImageSetOptions& o) { o.spacing.z() += 1e-9; }), 6, 0},
        {"NaN spacing", with([](ImageSetOptions& o) { o.spacing.x() = std::nan(""); }), 6, 0},
        // Pixel type is tested before geometry, and modality before everything.
        {"16-bit and geometry", with([](ImageSetOptions& o) {
             o.pixelType = 5123;
             o.dims = {1, 1, 1};
         }),
         2, 2},
        {"modality and 16-bit", with([](ImageSetOptions& o) {
             // Strict stops at the modality with 1; relaxed passes over it and reaches the pixel
             // type, hence 2.
             o.modality = 0;
             o.pixelType = 5123;
         }),
         1, 2},
    };
    auto image = makeImageSet(imageOptions(3));
    for (Case const& c : cases) {
        auto labelMap = makeImageSet(c.labelMap);
        EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), c.strict) << c.what;
        EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, true), c.relaxed) << c.what;
    }
}

TEST(IsCompatibleLabelMap, FramesAreComparedInOrderUpToTheSmallerCount) {
    auto image = makeImageSet(imageOptions(3));
    auto labelMap = makeImageSet(labelOptions(2));
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, true), 0);

    // Frame 1 has the wrong size, frame 0 a wrong spacing: frame 0 decides when strict.
    ImageSetOptions bad = labelOptions(1);
    // Differs from the image's 7 x 5 x 3, which gives code 4 once this frame is reached.
    bad.dims = {2, 2, 2};
    labelMap->replace(1, makeImageSet(bad)->getShared(0));
    labelMap->get(0)->setSpacing({9.0, 9.0, 9.0}, true);
    // Relaxed ignores frame 0's spacing, so the comparison goes on to frame 1 and finds its size.
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, true), 4);
    // Brings the count to three like the image's, so strict cannot answer 5. Frame 0's spacing
    // then gives 6 before frame 1's size could give 4.
    labelMap->add(makeImageSet(labelOptions(1))->getShared(0));
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), 6);
}

TEST(IsCompatibleLabelMap, EmptyLabelMap) {
    auto image = makeImageSet(imageOptions(2));
    SharedImageSet empty;
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, empty, true), 0);
    // A new set does not have the label modality, so strict gives 1 before it looks at the frame
    // count. Once the modality is set, 0 frames against 2 give 5.
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, empty, false), 1);
    empty.setModality(kLabel);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, empty, false), 5);
}

TEST(EnsureCompatibleLabelMap, RemovesExtraFramesAndKeepsValues) {
    auto image = makeImageSet(imageOptions(3));
    ImageSetOptions o = labelOptions(5);
    // Spacing and matrix deliberately differ from the image's, so the checks below fail unless the
    // repair copies the geometry to the kept frames.
    o.spacing = {2.0, 2.0, 2.0};
    o.identityMatrix = true;
    auto labelMap = makeImageSet(o);
    // Frame i is marked with 10 + i. Dropping the last two frames leaves 10, 11, 12; dropping the
    // first two would leave 12, 13, 14.
    for (int i = 0; i < 5; ++i) labels(*labelMap, i).setValue(static_cast<unsigned char>(10 + i), 1, 2, 0);

    Seg::ensureCompatibleLabelMap(*image, *labelMap);

    ASSERT_EQ(labelMap->size(), 3);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(labels(*labelMap, i).value(1, 2, 0), 10 + i);
        EXPECT_TRUE(labelMap->get(i)->matrix().isApprox(image->get(i)->matrix()));
        EXPECT_EQ(labelMap->img(i)->spacing(), image->img(i)->spacing());
        EXPECT_EQ(labelMap->img(i)->isMetric(), image->img(i)->isMetric());
    }
}

TEST(EnsureCompatibleLabelMap, AppendsZeroFramesWithTheImageGeometry) {
    auto image = makeImageSet(imageOptions(3));
    auto labelMap = makeImageSet(labelOptions(1));
    // Without the repair restoring the modality, the strict check at the end would give 1.
    labelMap->setModality(0);
    labels(*labelMap, 0).fill(7);

    Seg::ensureCompatibleLabelMap(*image, *labelMap);

    ASSERT_EQ(labelMap->size(), 3);
    EXPECT_EQ(labelMap->modality(), kLabel);
    // Lowest and highest value both 7 means that no pixel of the kept frame changed.
    EXPECT_EQ(labels(*labelMap, 0).getRange().first, 7);
    EXPECT_EQ(labels(*labelMap, 0).getRange().second, 7);
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(labelMap->img(i)->pixelType(), 5121);
        EXPECT_EQ(labelMap->img(i)->channels(), 1);
        // The highest value is enough here: unsigned pixels cannot be below 0, so a maximum of 0
        // means all are zero.
        EXPECT_EQ(labels(*labelMap, i).getRange().second, 0);
        EXPECT_TRUE(labelMap->get(i)->matrix().isApprox(image->get(i)->matrix()));
    }
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), 0);
}

TEST(EnsureCompatibleLabelMap, TopDownOrientation) {
    struct Case {
        char const* what;
        int imageModality;
        bool imageTopDown;
        bool labelTopDown;  // written only when `writeLabelKey`
        bool writeLabelKey;
        bool expectFlip;
        bool expectKeyOnLabelMap;
    };
    // A missing key counts as false. The rows flip when the two values differ and the image has
    // modality 4; the key is written whenever they differ, even without a flip. In the last case
    // it stays on the label map but turns false.
    Case const cases[] = {
        {"2D top-down image, key missing on label map", 4, true, false, false, true, true},
        {"other modality: no flip, key still copied", 2, true, false, false, false, true},
        {"equal values: no flip, no write", 4, false, false, false, false, false},
        {"label map top-down, image not", 4, false, true, true, true, true},
    };
    for (Case const& c : cases) {
        ImageSetOptions io = imageOptions(2);
        io.dims = {4, 10, 1};
        io.modality = c.imageModality;
        auto image = makeImageSet(io);
        if (c.imageTopDown) image->properties().setParam("topDown", true);

        ImageSetOptions lo = labelOptions(2);
        lo.dims = io.dims;
        auto labelMap = makeImageSet(lo);
        if (c.writeLabelKey) labelMap->properties().setParam("topDown", c.labelTopDown);
        // Marks column 3 of row 0 with the value 9. With ten rows, a flip moves row 0 to row 10 -
        // 1 - 0 = 9 and leaves the column alone; that the value is also 9 has no meaning.
        for (int i = 0; i < 2; ++i) labels(*labelMap, i).setValue(9, 3, 0, 0);

        Seg::ensureCompatibleLabelMap(*image, *labelMap);

        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(labels(*labelMap, i).value(3, c.expectFlip ? 9 : 0, 0), 9) << c.what;
            EXPECT_EQ(labels(*labelMap, i).value(3, c.expectFlip ? 0 : 9, 0), 0) << c.what;
        }
        EXPECT_EQ(labelMap->properties().contains("topDown"), c.expectKeyOnLabelMap) << c.what;
        // Starts as the opposite of the expected value, so the comparison below holds only if
        // param() really wrote to it.
        bool topDown = !c.imageTopDown;
        labelMap->properties().param("topDown", topDown);
        if (c.expectKeyOnLabelMap) {
            EXPECT_EQ(topDown, c.imageTopDown) << c.what;
        }
    }
}

TEST(EnsureCompatibleLabelMap, VolumesAndOneRowImagesAreNeverFlipped) {
    struct Case {
        char const* what;
        Eigen::Vector3i dims;
    };
    // The volume has modality 4 and differing keys but more than one slice. In the one-row image a
    // flip would map row 0 onto itself.
    for (Case const& c : {Case{"modality-4 volume", {4, 10, 3}}, Case{"one-row image", {4, 1, 1}}}) {
        ImageSetOptions io = imageOptions(1);
        io.dims = c.dims;
        io.modality = 4;
        auto image = makeImageSet(io);
        image->properties().setParam("topDown", true);
        ImageSetOptions lo = labelOptions(1);
        lo.dims = c.dims;
        auto labelMap = makeImageSet(lo);
        labels(*labelMap, 0).setValue(9, 3, 0, 0);
        // The baseline for the check after the repair: writing the marker directly has not set
        // this flag, so a later true could only come from the repair.
        ASSERT_FALSE(labelMap->get(0)->isMemNewer());

        Seg::ensureCompatibleLabelMap(*image, *labelMap);

        // For the one-row image this value would be the same after a flip; there the memory flag
        // below is what tells.
        EXPECT_EQ(labels(*labelMap, 0).value(3, 0, 0), 9) << c.what;
        EXPECT_FALSE(labelMap->get(0)->isMemNewer()) << c.what << ": the memory was not touched";
        bool topDown = false;
        // The order matters: param() reports whether the key exists and fills topDown, which is
        // read afterwards.
        EXPECT_TRUE(labelMap->properties().param("topDown", topDown) && topDown)
            << c.what << ": the key is copied";
    }
}

TEST(EnsureCompatibleLabelMap, DerivedImageInformationIsIgnored) {
    class DerivedInfo : public ImageInfoDataComponent {};
    auto image = makeImageSet(imageOptions(1));
    auto derived = std::make_unique<DerivedInfo>();
    derived->patientName = "Doe^Jane";
    image->components().add(std::move(derived));
    auto labelMap = Seg::createCompatibleLabelMap(*image);
    EXPECT_EQ(labelMap->components().get<ImageInfoDataComponent>(), nullptr);
    // A derived component copied under its own type could escape the lookup above, so the whole
    // list has to be empty.
    EXPECT_TRUE(labelMap->components().empty());
}

TEST(CreateCompatibleLabelMap, OneZeroFramePerImageFrameWithoutTopDownKey) {
    auto image = makeImageSet(imageOptions(2));
    auto labelMap = Seg::createCompatibleLabelMap(*image);
    ASSERT_TRUE(labelMap);
    ASSERT_EQ(labelMap->size(), 2);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *labelMap, false), 0);
    EXPECT_FALSE(labelMap->properties().contains("topDown"));
    for (int i = 0; i < 2; ++i) EXPECT_EQ(labels(*labelMap, i).getRange().second, 0);
}

TEST(EnsureCompatibleLabelMap, CopiesImageInformationWithTodaysDate) {
    auto image = makeImageSet(imageOptions(1));
    auto labelMap = Seg::createCompatibleLabelMap(*image);
    EXPECT_EQ(labelMap->components().get<ImageInfoDataComponent>(), nullptr);

    auto info = std::make_unique<ImageInfoDataComponent>();
    info->patientName = "Doe^Jane";
    info->seriesInstanceUid = "1.2.3";
    info->seriesNumber = 4;
    info->date = "19990101";
    image->components().add(std::move(info));

    auto existing = std::make_unique<ImageInfoDataComponent>();
    existing->patientName = "old";
    // The set takes ownership; the returned pointer is kept to recognise the same object later.
    ImageInfoDataComponent* kept = labelMap->components().add(std::move(existing));
    Seg::ensureCompatibleLabelMap(*image, *labelMap);

    ImageInfoDataComponent* copied = labelMap->components().get<ImageInfoDataComponent>();
    // Equal addresses show that the existing component was updated in place, not replaced. As kept
    // points to an object, this also rules out null before the reads below.
    ASSERT_EQ(copied, kept);
    EXPECT_EQ(copied->patientName, "Doe^Jane");
    EXPECT_EQ(copied->seriesInstanceUid, "1.2.3");
    EXPECT_EQ(copied->seriesNumber, 4);
    // The day itself is not compared, as it could change between the call and the check; eight
    // digits that differ from the image's date are required.
    ASSERT_EQ(copied->date.size(), 8u);
    EXPECT_NE(copied->date, "19990101");
    EXPECT_TRUE(copied->date.find_first_not_of("0123456789") == std::string::npos);
}
