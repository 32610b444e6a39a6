/*
 * Covers label configurations, and with them the starting window of the 2D display options and the
 * copying of image information. Labels are edited through setters that announce real changes only,
 * found by scanning a label map, and turned into a 256-entry colormap. The tests count emissions
 * next to the resulting state, since one operation that touches several labels must still announce
 * itself once. Saving, restoring, assigning and cloning must all lead to equal components.
 */
#include "host/data/component/LabelDataComponent.h"

#include "host/core/properties/Properties.h"
#include "host/data/component/DataComponentList.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

namespace {

// Counts the announcements and checks that each one names the component that sent it. The slot
// captures this object's address, so it must not be moved.
struct CountedLabels {
    CountedLabels() {
        labels.changedSignal.connect(nullptr, [this](LabelDataComponent* component) {
            EXPECT_EQ(component, &labels);
            ++emitted;
        });
    }
    LabelDataComponent labels;
    int emitted = 0;
};

}  // namespace

TEST(LabelDataComponent, SettersCreateDefaultsAndAnnounceEachChangeOnce) {
    CountedLabels counted;
    LabelDataComponent& labels = counted.labels;
    EXPECT_FALSE(labels.hasLabel(4));
    labels.setLabelName(4, "Kidney");
    ASSERT_TRUE(labels.labelConfig(4));
    EXPECT_EQ(labels.labelConfig(4)->name, "Kidney");
    // Naming an unknown label first gives it the default configuration for its value and then
    // changes the name alone.
    EXPECT_EQ(labels.labelConfig(4)->color, LabelDataComponent::defaultLabelConfig(4).color);
    EXPECT_EQ(counted.emitted, 1);
    // Setting the name it already has is no change and must not be announced.
    labels.setLabelName(4, "Kidney");
    EXPECT_EQ(counted.emitted, 1);
    labels.setLabelColor(4, Eigen::Vector4d(0, 1, 0, 0.5));
    labels.setVisibility2d(4, false);
    labels.setVisibility3d(4, false);
    // One for the name, then one each for the color, the 2D visibility and the 3D visibility.
    EXPECT_EQ(counted.emitted, 4);
    auto config = *labels.labelConfig(4);
    EXPECT_FALSE(config.visible2d || config.visible3d);
    EXPECT_TRUE(labels.removeLabel(4));
    EXPECT_FALSE(labels.removeLabel(4));
    EXPECT_EQ(counted.emitted, 5);
    // Label values end at 255, matching the 256 entries of the colormap, so this call leaves no
    // entry behind.
    labels.setLabelConfig(256, LabelDataComponent::defaultLabelConfig(1));
    EXPECT_TRUE(labels.getLabelConfigs().empty());
}

TEST(LabelDataComponent, DefaultConfigsDifferPerValue) {
    auto one = LabelDataComponent::defaultLabelConfig(1);
    auto two = LabelDataComponent::defaultLabelConfig(2);
    EXPECT_EQ(one.name, "Label 1");
    EXPECT_NE(one.color, two.color);
    EXPECT_TRUE(one.visible2d && one.visible3d);
    EXPECT_NE(one, two);
    EXPECT_TRUE((one.color.array() >= 0).all() && (one.color.array() <= 1).all());
}

TEST(LabelDataComponent, DetectLabelsAddsPresentValuesOnly) {
    SharedImageSet labelMap;
    auto frame = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(4, 2, 1));
    frame->setValue(3, 0, 0);
    frame->setValue(200, 3, 1);
    labelMap.add(std::shared_ptr<Image>(std::move(frame)));
    // A ramp of two pixels starting at 7 holds the values 7 and 8, so the second frame adds labels
    // that the first does not have.
    labelMap.add(std::shared_ptr<Image>(Testing::rampImage<unsigned char>(2, 1, 1, 1, 1.0, 7.0)));
    CountedLabels counted;
    counted.labels.setLabelName(3, "Kept");
    // The frames hold 3, 200, 7 and 8. Label 3 is already configured and keeps its name, which
    // leaves three new ones; 0 is not given an entry.
    EXPECT_EQ(counted.labels.detectLabels(labelMap), 3);
    std::vector<int> values;
    for (auto const& [value, config] : counted.labels.getLabelConfigs()) values.push_back(value);
    EXPECT_EQ(values, (std::vector<int>{3, 7, 8, 200}));
    EXPECT_EQ(counted.labels.labelConfig(3)->name, "Kept");
    // One emission came from naming label 3 and one from the whole detection, although it added
    // three labels.
    EXPECT_EQ(counted.emitted, 2);
    EXPECT_EQ(counted.labels.detectLabels(labelMap), 0);
    EXPECT_EQ(counted.emitted, 2);
}

TEST(LabelDataComponent, ColormapFollowsTheConfigurations) {
    LabelDataComponent labels;
    labels.setLabelColor(0, Eigen::Vector4d(1, 1, 1, 1));
    labels.setLabelColor(5, Eigen::Vector4d(0.25, 0.5, 0.75, 1.0));
    auto* colors = dynamic_cast<TypedImage<float>*>(labels.colormap2d()->mem());
    ASSERT_TRUE(colors);
    EXPECT_EQ(colors->width(), 256);
    EXPECT_EQ(colors->channels(), 4);
    // Label 0 stays fully transparent in the colormap even though it was configured as opaque
    // white above.
    EXPECT_EQ(colors->value(0, 0, 0, 3), 0.0f);
    EXPECT_EQ(colors->value(5, 0, 0, 2), 0.75f);
    // Values without a configuration still get their default color, so a label map shows them
    // before anyone has set them up.
    EXPECT_EQ(colors->value(6, 0, 0, 0), float(LabelDataComponent::defaultLabelConfig(6).color[0]));
    labels.setVisibility2d(5, false);
    colors = dynamic_cast<TypedImage<float>*>(labels.colormap2d()->mem());
    // Hiding a label works through the alpha channel: its configured alpha is 1, yet the map holds
    // 0.
    EXPECT_EQ(colors->value(5, 0, 0, 3), 0.0f);
    EXPECT_TRUE(labels.colormap2d()->isMemNewer());
}

TEST(LabelDataComponent, ConfigurationRoundTripsAndAssignAnnounces) {
    LabelDataComponent labels;
    // Several fields are moved away from their defaults, so that one lost in saving shows up in
    // the comparison.
    auto config = LabelDataComponent::defaultLabelConfig(9);
    config.name = "Vessel tree";
    config.color = Eigen::Vector4d(0.1, 0.2, 0.3, 0.4);
    config.visible3d = false;
    config.identifier = 17;
    config.anatomicRegion = "abdomen";
    labels.setLabelConfig(9, config);
    labels.setLabelName(1, "Bone");
    labels.setSourceModality(Data::CT);
    Properties stored;
    labels.configuration(&stored);

    CountedLabels restored;
    restored.labels.configure(&stored);
    EXPECT_EQ(restored.labels.getLabelConfigs(), labels.getLabelConfigs());
    EXPECT_EQ(restored.labels.sourceModality(), Data::CT);
    EXPECT_TRUE(restored.labels.equals(labels));
    // Restoring two labels and the modality counts as one change.
    EXPECT_EQ(restored.emitted, 1);

    CountedLabels target;
    EXPECT_TRUE(target.labels.assign(labels));
    EXPECT_EQ(target.labels.getLabelConfigs(), labels.getLabelConfigs());
    EXPECT_EQ(target.emitted, 1);
    auto copy = labels.clone();
    EXPECT_TRUE(copy->equals(labels));
}

TEST(DisplayOptions2d, WindowAndLevelComeFromTheFocusedFramesOriginalValues) {
    SharedImageSet set;
    auto image = Testing::rampImage<short>(5, 2, 1, 1, 10.0, -20.0);  // stored -20 .. 70
    image->setShift(100.0);
    image->setScale(0.5);  // original = stored / 0.5 - 100: -140 .. 40
    set.add(std::shared_ptr<Image>(std::move(image)));
    DisplayOptions2d options(&set);
    // The window is the width of the original range, 40 - (-140) = 180, and the level is its
    // middle, (-140 + 40) / 2 = -50.
    EXPECT_DOUBLE_EQ(options.window(), 180.0);
    EXPECT_DOUBLE_EQ(options.level(), -50.0);
    DisplayOptions2d plain;
    // Without a set there is no frame to measure, so the range 0 .. 1 is assumed.
    EXPECT_EQ(plain.window(), 1.0);
    EXPECT_EQ(plain.level(), 0.5);
    int emitted = 0;
    plain.changedSignal.connect(nullptr, [&](DisplayOptions2d*) { ++emitted; });
    plain.setWindow(3);
    plain.setWindow(3);
    plain.setLevel(1);
    // One for the window and one for the level; the repeated setWindow(3) changes nothing.
    EXPECT_EQ(emitted, 2);
}

TEST(ImageInfoDataComponent, CopiesDescriptiveFieldsButNotTheDate) {
    ImageInfoDataComponent source;
    source.patientName = "Doe^John";
    source.manufacturer = "Acme";
    source.seriesNumber = 7;
    source.date = "20200101";
    ImageInfoDataComponent target;
    // Given a value of its own, so that the test can tell a date that was kept from one that was
    // copied or cleared.
    target.date = "19990909";
    target.copyDescriptiveFields(source);
    EXPECT_EQ(target.patientName, "Doe^John");
    EXPECT_EQ(target.manufacturer, "Acme");
    EXPECT_EQ(target.seriesNumber, 7);
    EXPECT_EQ(target.date, "19990909");
}
