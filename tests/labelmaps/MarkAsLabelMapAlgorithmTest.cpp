/*
 * Exercises turning unsigned 8-bit images into label maps in place. The constructor already
 * examines the pixels and derives defaults for the value substitution, which configure() can
 * override before compute() applies them. A successful compute() changes the modality, attaches a
 * LabelDataComponent that remembers the former one and, if swapping is on, rewrites the pixels. A
 * refused substitution ends with status 2 and leaves modality and pixels as they were.
 */
#include <gtest/gtest.h>

#include <utility>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/LabelDataComponent.h"
#include "labelmaps/MarkAsLabelMapAlgorithm.h"
#include "tests/labelmaps/LabelMapsTestSupport.h"

using namespace Kalvenor;

namespace {

// Has to differ from Data::LABEL, or the tests could not tell a converted image from an untouched
// one.
constexpr int kFormerModality = 1;

/// A one-frame unsigned 8-bit image (not a label map) holding `values`, then zeros.
std::unique_ptr<SharedImageSet> byteImage(std::vector<int> const& values) {
    // The image has 4 * 2 = 8 pixels, so `values` may hold at most 8 entries.
    auto set = Testing::labelMap({4, 2, 1});
    set->setModality(kFormerModality);
    for (std::size_t i = 0; i < values.size(); ++i) set->mem()->setElement(i, values[i]);
    return set;
}

// A missing component or a label without a configuration gives false, so true also proves that a
// configuration was stored for the label.
bool hiddenIn3d(SharedImageSet const& set, int label) {
    auto const* component = set.components().get<LabelDataComponent>();
    auto const config = component ? component->labelConfig(label) : std::nullopt;
    return config && !config->visible3d;
}

}  // namespace

TEST(MarkAsLabelMapAlgorithm, AMaskBecomesALabelMapWithItsBackgroundMovedToAHiddenLabel) {
    auto mask = byteImage({0, 1, 1, 0, 1});
    MarkAsLabelMapAlgorithm algorithm({mask.get()});
    EXPECT_TRUE(algorithm.swapBackgroundValues());
    int announced = 0;
    // Connected before compute(), so that the single announcement expected from the run is
    // counted.
    algorithm.outputChanged.connect(nullptr, [&announced] { ++announced; });
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(mask->modality(), Data::LABEL);
    ASSERT_NE(mask->components().get<LabelDataComponent>(), nullptr);
    EXPECT_EQ(mask->components().get<LabelDataComponent>()->sourceModality(), kFormerModality);
    // The maximum is 1, so the background 0 moves to the next free value, 2. The three trailing
    // zeros of the image change too, while the ones stay.
    EXPECT_EQ(Testing::pixels(*mask), (std::vector<int>{2, 1, 1, 2, 1, 2, 2, 2}));
    EXPECT_TRUE(hiddenIn3d(*mask, 2));
}

TEST(MarkAsLabelMapAlgorithm, DefaultsFollowTheValueRange) {
    struct Case {
        char const* name;
        std::vector<int> values;
        int maximum;
        bool swap;
        // The lists are read in pairs: a pixel equal to in[i] becomes out[i].
        std::vector<unsigned short> in;
        std::vector<unsigned short> out;
    };
    // The proposed output is the maximum plus one: 5 gives 6 and 20 gives 21. An image of zeros
    // gets empty lists. The last case fills all eight pixels with 10 or 20, yet the minimum is
    // still expected to be 0 and 0 is still the value to replace.
    Case const cases[] = {
        {"values 0 to 5", {0, 5, 3}, 5, false, {0}, {6}},
        {"all zero", {}, 0, false, {}, {}},
        {"values 10 to 20", {10, 20, 10, 10, 10, 10, 10, 10}, 20, false, {0}, {21}},
    };
    for (Case const& c : cases) {
        auto set = byteImage(c.values);
        // Checked before and after construction, to show that the constructor itself adds the
        // histogram.
        EXPECT_EQ(set->components().get<HistogramDataComponent>(), nullptr);
        MarkAsLabelMapAlgorithm algorithm({set.get()});
        EXPECT_NE(set->components().get<HistogramDataComponent>(), nullptr) << c.name;
        EXPECT_EQ(algorithm.minimum(), 0) << c.name;
        EXPECT_EQ(algorithm.maximum(), c.maximum) << c.name;
        EXPECT_EQ(algorithm.swapBackgroundValues(), c.swap) << c.name;
        EXPECT_EQ(algorithm.swapValuesIn(), c.in) << c.name;
        EXPECT_EQ(algorithm.swapValuesOut(), c.out) << c.name;
        // Swapping is off in each case, so compute() must leave the pixels alone even where the
        // lists are filled.
        std::vector<int> const before = Testing::pixels(*set);
        algorithm.compute();
        EXPECT_EQ(Testing::pixels(*set), before) << c.name << ": no substitution";
    }
}

TEST(MarkAsLabelMapAlgorithm, SubstitutionListsAppearOnlyWhileSwapping) {
    auto set = byteImage({0, 5});
    MarkAsLabelMapAlgorithm algorithm({set.get()});
    Properties written;
    algorithm.configuration(&written);
    EXPECT_EQ(written.paramAttribute("swapBackgroundValues", "label"), "Swap background label values");
    EXPECT_EQ(std::as_const(written).find("swapValuesIn"), nullptr);

    Properties settings;
    settings.setParam("swapBackgroundValues", true);
    // Only the output list is set. The input list keeps its default {0}, so 0 becomes 9 and the
    // pixel of 5 stays.
    settings.setParam("swapValuesOut", std::vector<unsigned short>{9});
    algorithm.configure(&settings);
    Properties swapping;
    algorithm.configuration(&swapping);
    std::vector<unsigned short> in, out;
    EXPECT_TRUE(swapping.param("swapValuesIn", in));
    EXPECT_TRUE(swapping.param("swapValuesOut", out));
    EXPECT_EQ(in, std::vector<unsigned short>{0});
    EXPECT_EQ(out, std::vector<unsigned short>{9});
    algorithm.compute();
    EXPECT_EQ(Testing::pixels(*set), (std::vector<int>{9, 5, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(hiddenIn3d(*set, 9));
}

TEST(MarkAsLabelMapAlgorithm, SubstitutionsThatAreNoLabelValuesAreRefused) {
    struct Case {
        char const* name;
        std::vector<unsigned short> in;
        std::vector<unsigned short> out;
    };
    // 256 does not fit into an 8-bit pixel, and in the second case the input 1 has no output to go
    // with it.
    Case const cases[] = {{"an output above 255", {0}, {256}}, {"lists of different lengths", {0, 1}, {3}}};
    for (Case const& c : cases) {
        auto set = byteImage({0, 1});
        MarkAsLabelMapAlgorithm algorithm({set.get()});
        Properties settings;
        settings.setParam("swapBackgroundValues", true);
        settings.setParam("swapValuesIn", c.in);
        settings.setParam("swapValuesOut", c.out);
        algorithm.configure(&settings);
        // Capturing starts after configure(), so the one error counted comes from compute().
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2) << c.name;
        EXPECT_EQ(capture.count("", Log::Error), 1) << c.name;
        EXPECT_EQ(set->modality(), kFormerModality) << c.name;
        EXPECT_EQ(Testing::pixels(*set), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0})) << c.name;
    }
}

TEST(MarkAsLabelMapAlgorithm, OffersUnsignedByteImagesThatAreNoLabelMapsYet) {
    auto a = byteImage({1});
    auto b = byteImage({2});
    auto label = Testing::labelMap({4, 2, 1});
    Testing::ImageSetOptions options;
    options.pixelType = 5120;
    auto signedBytes = Testing::makeImageSet(options);
    options.pixelType = 5123;
    auto shorts = Testing::makeImageSet(options);
    auto accepts = [](std::vector<Data*> items) {
        return MarkAsLabelMapAlgorithm::createCompatible(DataList(items), nullptr);
    };
    EXPECT_TRUE(accepts({a.get()}));
    EXPECT_TRUE(accepts({a.get(), b.get()}));
    EXPECT_FALSE(accepts({}));
    // One label map in the list is enough to refuse the whole list, although the other image would
    // be accepted alone.
    EXPECT_FALSE(accepts({a.get(), label.get()}));
    EXPECT_FALSE(accepts({signedBytes.get()}));
    EXPECT_FALSE(accepts({shorts.get()}));
}
