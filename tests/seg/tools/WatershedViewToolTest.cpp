// The watershed tool of the application's views on an image and its label map: the background seeds
// (253) it paints are its own marks, which neither the copy it hands for saving nor the label map
// it lets go of keeps, while seed labels and a label 253 of the map's own stay.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "SegToolsTestSupport.h"
#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "seg/tools/WatershedViewTool.h"

using namespace Kalvenor;
using namespace Kalvenor::SegTesting;

namespace {

using Values = std::vector<unsigned char>;

Values valuesOf(SharedImageSet const& labelMap, int frame) {
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labelMap.mem(frame));
    return Values(values.pointer(), values.pointer() + values.elementCount());
}

/// Writes (pixel index, label) pairs into a frame's processor copy.
void paint(SharedImageSet& labelMap, int frame, std::vector<std::pair<int, unsigned char>> const& labels) {
    auto& values = static_cast<TypedImage<unsigned char>&>(*labelMap.mem(frame));
    for (auto const& [index, label] : labels) values.pointer()[index] = label;
    labelMap.get(frame)->setDirtyMem();
}

class WatershedViewToolTest : public SegGlTest {
protected:
    void SetUp() override {
        SegGlTest::SetUp();
        scene = makeImageAndLabels({8, 6, 3}, {1.0, 1.0, 2.0}, 1, 2);
        display = std::make_unique<DisplayWidgetMulti>();
        display->setVisibleData(DataList({scene.image.get(), scene.labels.get()}));
    }

    ImageAndLabels scene;
    std::unique_ptr<DisplayWidgetMulti> display;
};

}  // namespace

TEST_F(WatershedViewToolTest, BackgroundSeedsPaintedWhileOnLeaveTheCopyToSaveAndTheLabelMapItLetsGoOf) {
    SharedImageSet& labels = *scene.labels;
    // The map's own label 253 (pixels 3 to 5 of the first frame) and a label 1.
    paint(labels, 0, {{3, 253}, {4, 253}, {5, 253}, {6, 1}});
    Seg::WatershedViewTool tool;
    ASSERT_TRUE(tool.activate(DataList({scene.image.get(), scene.labels.get()}), *display));

    // While on: background seeds and seed labels in both frames, one of the map's 253s labelled 1.
    paint(labels, 0, {{10, 253}, {11, 253}, {12, 2}, {3, 1}});
    paint(labels, 1, {{7, 253}, {8, 2}});
    std::vector<Values> const painted = {valuesOf(labels, 0), valuesOf(labels, 1)};
    std::vector<Values> expected = painted;
    expected[0][10] = expected[0][11] = 0;
    expected[1][7] = 0;

    EXPECT_EQ(tool.copyToSave(*scene.image), nullptr) << "the image holds no seeds of the tool";
    std::unique_ptr<SharedImageSet> const copy = tool.copyToSave(labels);
    ASSERT_NE(copy, nullptr);
    for (int frame : {0, 1}) {
        EXPECT_EQ(valuesOf(*copy, frame), expected[std::size_t(frame)]) << "frame " << frame;
        EXPECT_EQ(valuesOf(labels, frame), painted[std::size_t(frame)]) << "the copy changed frame " << frame;
    }

    tool.deactivate();
    for (int frame : {0, 1}) {
        EXPECT_EQ(valuesOf(labels, frame), expected[std::size_t(frame)]) << "frame " << frame;
    }
    EXPECT_EQ(tool.copyToSave(labels), nullptr) << "a tool that is off keeps nothing in the label map";
}
