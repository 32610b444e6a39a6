#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "segmentation/randomwalker/RunContourMarker.h"
#include "tests/segmentation/randomwalker/RandomWalkerFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// A one-row label frame of `values`.
std::unique_ptr<SharedImageSet> rowOf(std::vector<unsigned char> const& values) {
    auto frame = std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(int(values.size()), 1, 1));
    std::copy(values.begin(), values.end(), frame->pointer());
    return setOf(std::move(frame));
}

std::vector<unsigned char> valuesOf(SharedImageSet const& labels, int frame) {
    auto const& values = static_cast<TypedImage<unsigned char> const&>(*labels.mem(frame));
    return std::vector<unsigned char>(values.pointer(), values.pointer() + values.elementCount());
}

void set(SharedImageSet& labels, int frame, int pixel, unsigned char value) {
    static_cast<TypedImage<unsigned char>&>(*labels.mem(frame)).pointer()[pixel] = value;
}

}  // namespace

// The 255s a map held before the first run stay, in every frame; a held pixel that lost its 255
// (cleared, painted over) is the runs' once a later run draws 255 there.
TEST(RunContourMarker, RemovesTheRunsMarkerButNotTheMapsOwn) {
    auto labels = rowOf({255, 255, 1, 2, 0, 0});
    labels->add(frameOf(std::make_unique<TypedImage<unsigned char>>(Eigen::Vector3i(6, 1, 1))));
    set(*labels, 1, 5, 255);
    RunContourMarker marker;
    EXPECT_FALSE(marker.removeFrom(*labels)) << "nothing was drawn before a run";
    EXPECT_EQ(valuesOf(*labels, 0), (std::vector<unsigned char>{255, 255, 1, 2, 0, 0}));

    marker.noteRun(*labels);
    EXPECT_TRUE(marker.drawn());
    set(*labels, 0, 1, 0);  // the first run clears a held 255 and draws its contour
    set(*labels, 0, 4, 255);
    set(*labels, 1, 2, 255);
    marker.noteRun(*labels);
    set(*labels, 0, 1, 255);  // the second draws where the map's own 255 was
    set(*labels, 1, 3, 255);

    std::unique_ptr<SharedImageSet> const copy = labels->clone();
    EXPECT_TRUE(marker.removeFrom(*copy));
    EXPECT_EQ(valuesOf(*copy, 0), (std::vector<unsigned char>{255, 0, 1, 2, 0, 0}));
    EXPECT_EQ(valuesOf(*copy, 1), (std::vector<unsigned char>{0, 0, 0, 0, 0, 255}));
    EXPECT_EQ(valuesOf(*labels, 0), (std::vector<unsigned char>{255, 255, 1, 2, 255, 0})) << "a copy only";

    marker.forget();
    EXPECT_FALSE(marker.drawn());
    EXPECT_FALSE(marker.removeFrom(*labels));
}
