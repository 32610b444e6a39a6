/*
 * Tests the histogram component of an image set: its value range, the histograms derived from it
 * and the limit on its buckets. The component is created on first access through the lazy accessor
 * and takes its data from the set that owns it, so each test builds a small set first. A component
 * without a parent set is tried as well and must answer with fallbacks. The expected counts and
 * limits are small enough to work out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "host/core/properties/Properties.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/LazyInstantiatedDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

namespace {

/// A one-frame set of two channels holding `values` in order, stored with shift 10.
std::unique_ptr<SharedImageSet> setOf(std::vector<float> const& values) {
    // Two channels share the values, so {0, 1, 2, 3} gives two pixels. The number of values must
    // be even: an odd one would round the width down and the copy below would write past the end
    // of the image.
    ImageDescriptor descriptor(Float, int(values.size() / 2), 1, 1, 2);
    descriptor.shift = 10.0;
    auto image = std::make_unique<TypedImage<float>>(descriptor);
    std::copy(values.begin(), values.end(), image->pointer());
    return std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
}

std::vector<float> binsOf(std::shared_ptr<SharedImage> const& histogram) {
    // No histogram and no counts look the same here, which lets the cases below express a refusal
    // as an empty list.
    if (!histogram) return {};
    auto const* typed = dynamic_cast<TypedImage<float> const*>(histogram->mem());
    return std::vector<float>(typed->pointer(), typed->pointer() + typed->elementCount());
}

}  // namespace

TEST(HistogramDataComponent, LazyAccessAddsOneComponentThatKnowsItsSet) {
    auto set = setOf({0, 1, 2, 3});
    EXPECT_EQ(set->components().get<HistogramDataComponent>(), nullptr);
    HistogramDataComponent& first =
        LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(*set);
    HistogramDataComponent& again =
        LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(*set);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(set->components().size(), 1u);
    EXPECT_EQ(first.minmax(), std::make_pair(0.0, 3.0));
    // The original value is the stored one minus the shift of 10, so 0 .. 3 becomes -10 .. -7.
    EXPECT_EQ(first.minmaxOriginal(), std::make_pair(-10.0, -7.0));
}

TEST(HistogramDataComponent, DerivedHistogramsCountEveryChannelIntoEqualBins) {
    // Over 0 .. 8 four bins are 2 wide: 0 and 1 fall into the first, 2 and 3 into the second, 4
    // and 5 into the third, and 6, 7, 7.5 and 8 into the last. The ranges are in stored values, as
    // the shift of 10 would otherwise move all of these out of 0 .. 8.
    auto set = setOf({0, 1, 2, 3, 4, 5, 6, 7, 7.5, 8, -1, 9});
    auto& histogram = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(*set);
    double const nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int bins;
        Eigen::Vector2d range;
        std::vector<float> counts;  ///< empty: no histogram
    } const cases[] = {
        {4, {0, 8}, {2, 2, 2, 4}},  // the upper end in the last bin; -1 and 9 outside
        {1, {0, 8}, {10}},         {2, {7.5, 7.5}, {1, 0}},  // a range of width 0 counts its value in bin 0
        {0, {0, 8}, {}},           {3, {8, 0}, {}},         {3, {0, nan}, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bins << " bins over " << c.range.transpose());
        std::shared_ptr<SharedImage> const drawn = histogram.derivedHistogram(0, c.bins, c.range);
        EXPECT_EQ(binsOf(drawn), c.counts);
        if (drawn) {
            EXPECT_EQ(drawn->descriptor().dimensions(), Eigen::Vector3i(c.bins, 1, 1));
        }
    }
    HistogramDataComponent loose;
    EXPECT_EQ(loose.derivedHistogram(0, 4, Eigen::Vector2d(0, 8)), nullptr) << "no parent set";
}

TEST(HistogramDataComponent, TheBucketLimitIsBoundedByWhatTheFrameCanFill) {
    // A stored limit beyond what can change a histogram (a file may hold any) is cut to the frame's
    // value count, for integer pixels also to the integers of its range, but never below 256.
    auto frameOf = [](int pixelType, int count, double step) {
        ImageDescriptor descriptor(pixelType, count, 1);
        std::unique_ptr<MemImage> image = MemImage::create(descriptor);
        // The values rise evenly from 0 to step * (count - 1), which sets the integer range that
        // the cases rely on.
        for (int i = 0; i < count; ++i) image->setElement(std::size_t(i), step * i);
        return std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    };
    struct Case {
        char const* name;
        std::unique_ptr<SharedImageSet> set;
        int setting;
        int buckets;
    };
    // The 8-bit frame has 1,024 values but only 251 integers in 0 .. 250, and 251 is raised to
    // 256. With 5,000 values over 0 .. 999 the 1,000 integers decide; with 2,000 values over a
    // wider range the value count does. The floor of 256 applies to the bound and not to the
    // setting, so a setting of 100 stays 100.
    Case cases[] = {
        {"8-bit, range 0 .. 250 in 1,024 values", frameOf(UnsignedByte, 1024, 250.0 / 1023.0), 2147483647,
         256},
        {"16-bit, range 0 .. 999 in 5,000 values", frameOf(UnsignedShort, 5000, 0.1998), 2147483647, 1000},
        {"16-bit, range 0 .. 9,999 in 2,000 values", frameOf(UnsignedShort, 2000, 5.0), 2147483647, 2000},
        {"float, 3,000 values", frameOf(Float, 3000, 0.001), 2147483647, 3000},
        {"float, 10 values", frameOf(Float, 10, 1.0), 100000, 256},
        {"float, a limit below the bound", frameOf(Float, 3000, 0.001), 1000, 1000},
        {"8-bit, a limit below 256", frameOf(UnsignedByte, 4, 1.0), 100, 100},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& histogram = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(*c.set);
        Properties stored;
        stored.setParam("maxNumBuckets", c.setting);
        histogram.configure(&stored);
        // The setting and the limit in effect are separate: cutting the setting itself would lose
        // the stored number on the next save.
        EXPECT_EQ(histogram.maxNumBucketsSetting(), c.setting);
        EXPECT_EQ(histogram.maxNumBuckets(0), c.buckets);
        Properties written;
        histogram.configuration(&written);
        int kept = 0;
        ASSERT_TRUE(written.param("maxNumBuckets", kept));
        EXPECT_EQ(kept, c.setting) << "the stored limit is written back as it was read";
    }
    HistogramDataComponent loose;
    loose.setMaxNumBuckets(2147483647);
    // Without a frame there is no value count, so the bound falls to its floor.
    EXPECT_EQ(loose.maxNumBuckets(), 256) << "no parent set";
}
