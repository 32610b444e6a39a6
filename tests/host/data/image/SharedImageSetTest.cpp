/*
 * Tests a set of shared image frames: how an index or the focus picks a frame, how the kind
 * follows from the contents, who keeps a frame alive, and how deep each sort of clone goes. Most
 * tests start from makeSet, whose frames have separate value ranges, so one pixel value tells
 * which frame was reached. Captured log lines separate plain empty results from reported errors.
 */
#include "host/data/image/SharedImageSet.h"

#include "host/core/log/Log.h"
#include "host/data/image/TrackedSharedImageSet.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
using Testing::rampFrame;

namespace {

/// A set of `frames` 2D frames; frame i holds the ramp offset by 100 * i.
std::unique_ptr<SharedImageSet> makeSet(int frames, int slices = 1) {
    auto set = std::make_unique<SharedImageSet>();
    // Element k of frame i holds k + 100 * i: with 12 elements, frame 0 spans 0 to 11 and frame 1
    // spans 100 to 111.
    for (int i = 0; i < frames; ++i) set->add(rampFrame<unsigned short>(4, 3, slices, 1, 100.0 * i));
    set->setModality(Data::CT);
    set->setName("ct");
    set->properties().setParam("topDown", true);
    return set;
}

}  // namespace

TEST(SharedImageSet, IndexMinusOneIsTheClampedFocus) {
    auto set = makeSet(3);
    EXPECT_EQ(set->get(-1), set->get(0));
    set->setFocus(2);
    EXPECT_EQ(set->get(-1), set->get(2));
    // Without an index, mem() follows the focus: element 0 of frame 2 is 0 + 100 * 2 = 200.
    EXPECT_EQ(set->mem()->element(0), 200.0);
    // A focus past the end is accepted and reads as the last frame, here 2 of 0 to 2.
    set->setFocus(7);
    EXPECT_EQ(set->focusedIndex(), 2);
    EXPECT_EQ(set->img(), set->get(2)->img());
    // Two frames remain, so -1 resolves to frame 1 without another setFocus call.
    set->removeLast();
    EXPECT_EQ(set->get(-1), set->get(1));
}

TEST(SharedImageSet, EmptySetAndBadIndicesGiveNull) {
    SharedImageSet empty;
    Log::ScopedCapture capture;
    EXPECT_EQ(empty.get(-1), nullptr);
    EXPECT_EQ(empty.getShared(-1), nullptr);
    EXPECT_EQ(empty.img(-1), nullptr);
    EXPECT_EQ(empty.mem(-1), nullptr);
    // Asking an empty set for its focused frame is an ordinary question: it gives null and logs no
    // error.
    EXPECT_EQ(capture.count("", Log::Error), 0);
    auto set = makeSet(2);
    // Only -1 stands for the focus. Both 2 and -2 are bad indices in a set of two, and each logs
    // one error.
    EXPECT_EQ(set->get(2), nullptr);
    EXPECT_EQ(set->get(-2), nullptr);
    EXPECT_EQ(capture.count("outside a set of 2 frame(s)", Log::Error), 2);
    EXPECT_TRUE(empty.matrix().isIdentity());
}

TEST(SharedImageSet, KindFollowsFramesAndSlices) {
    EXPECT_EQ(SharedImageSet().kind(), Data::Image2D);
    EXPECT_EQ(makeSet(1)->kind(), Data::Image2D);
    EXPECT_EQ(makeSet(1, 4)->kind(), Data::Volume);
    EXPECT_EQ(makeSet(3)->kind(), Data::ImageSequence2D);
    EXPECT_EQ(makeSet(2, 4)->kind(), Data::VolumeSequence);
    TrackedSharedImageSet tracked;
    // One frame with three slices would be a Volume in a plain set; the tracked set reports a 2D
    // sequence instead.
    tracked.add(rampFrame<float>(2, 2, 3));
    EXPECT_EQ(tracked.kind(), Data::ImageSequence2D);
}

TEST(SharedImageSet, AddReplaceRemoveKeepElementComponentsInStep) {
    auto set = makeSet(2);
    EXPECT_EQ(set->numElementComponentLists(), 2);
    // The frame and its matrix arrive together, and the component list count must grow with the
    // frame count.
    set->add(std::shared_ptr<Image>(Testing::rampImage<float>(2, 2)), Testing::nonIdentityMatrix());
    EXPECT_EQ(set->size(), 3);
    EXPECT_TRUE(set->matrix(2).isApprox(Testing::nonIdentityMatrix()));
    auto replacement = rampFrame<unsigned short>(4, 3, 1, 1, 7.0);
    EXPECT_TRUE(set->replace(1, replacement));
    EXPECT_EQ(set->get(1), replacement.get());
    Log::ScopedCapture capture;
    // Three refusals follow, each logging one error and leaving the set as it was: a null
    // replacement, index 5 in a set of three, and a null frame to add.
    EXPECT_FALSE(set->replace(1, nullptr));
    EXPECT_FALSE(set->replace(5, replacement));
    set->add(std::shared_ptr<SharedImage>{});
    EXPECT_EQ(set->size(), 3);
    EXPECT_EQ(capture.count("", Log::Error), 3);
    set->removeLast();
    EXPECT_EQ(set->numElementComponentLists(), 2);
    set->clear();
    EXPECT_EQ(set->size(), 0);
    EXPECT_EQ(set->numElementComponentLists(), 0);
}

TEST(SharedImageSet, FramesSharedWithAnotherSetSurviveItsDestruction) {
    auto owner = makeSet(2);
    auto other = std::make_unique<SharedImageSet>();
    other->add(owner->getShared(1));
    // A weak pointer does not keep frame 0 alive, so it shows whether the first set was its last
    // owner. Frame 1 is also held by the second set and has to survive.
    std::weak_ptr<SharedImage> onlyInOwner = owner->getShared(0);
    owner.reset();
    EXPECT_TRUE(onlyInOwner.expired());
    ASSERT_EQ(other->size(), 1);
    // Frame 1 of the first set is now frame 0 here, with its pixels intact: 3 + 100 * 1 = 103.
    EXPECT_EQ(other->mem(0)->element(3), 103.0);
}

TEST(SharedImageSet, MatrixIsTheFocusedFramesAndSettingItSetsAll) {
    auto set = makeSet(2);
    Eigen::Matrix4d other = Eigen::Matrix4d::Identity();
    // A shift of 5 along x on frame 1 alone, so the matrix read after moving the focus shows which
    // frame it came from.
    other(0, 3) = 5.0;
    set->setMatrix(other, 1);
    set->setFocus(1);
    EXPECT_TRUE(set->matrix().isApprox(other));
    EXPECT_TRUE(set->matrixToWorld().isApprox(other.inverse()));
    // Without an index the matrix goes to all frames, not just the focused one.
    set->setMatrix(Testing::nonIdentityMatrix());
    EXPECT_TRUE(set->matrix(0).isApprox(Testing::nonIdentityMatrix()));
    EXPECT_TRUE(set->matrix(1).isApprox(Testing::nonIdentityMatrix()));
}

TEST(SharedImageSet, FullCopyIsIndependent) {
    auto set = makeSet(2);
    set->setFocus(1);
    auto copy = set->clone();
    ASSERT_EQ(copy->size(), 2);
    EXPECT_EQ(copy->modality(), Data::CT);
    EXPECT_EQ(copy->name(), "ct");
    EXPECT_EQ(copy->selection().focus(), 1);
    bool topDown = false;
    EXPECT_TRUE(copy->properties().param("topDown", topDown) && topDown);
    EXPECT_TRUE(copy->matrix(0).isApprox(set->matrix(0)));
    // Changes to the copy must not show in the source: its element 0 keeps the ramp value 0 and
    // its matrix stays the fixture's.
    copy->mem(0)->setElement(0, 1234);
    copy->setMatrix(Eigen::Matrix4d::Identity());
    EXPECT_EQ(set->mem(0)->element(0), 0.0);
    EXPECT_TRUE(set->matrix(0).isApprox(Testing::nonIdentityMatrix()));
}

TEST(SharedImageSet, EmptyCopyKeepsSettingsOnly) {
    auto set = makeSet(2);
    auto copy = set->clone(SharedImageSet::EmptyCopy);
    EXPECT_EQ(copy->size(), 0);
    EXPECT_EQ(copy->modality(), Data::CT);
    EXPECT_TRUE(copy->properties().contains("topDown"));
}

TEST(SharedImageSet, WorkingCopySharesPixelsButNotMatrices) {
    auto set = makeSet(2);
    auto copy = set->clone(SharedImageSet::WorkingCopy);
    ASSERT_EQ(copy->size(), 2);
    // The frames are separate objects over the same pixels: 4321 written through the copy appears
    // in the source, while a new matrix on the copy does not.
    EXPECT_NE(copy->get(0), set->get(0));
    copy->mem(1)->setElement(0, 4321);
    EXPECT_EQ(set->mem(1)->element(0), 4321.0);
    copy->setMatrix(Eigen::Matrix4d::Identity());
    EXPECT_TRUE(set->matrix(0).isApprox(Testing::nonIdentityMatrix()));
}

TEST(SharedImageSet, TrackedSetClonesIntoATrackedSet) {
    TrackedSharedImageSet tracked;
    tracked.add(rampFrame<unsigned char>(3, 3));
    auto copy = tracked.clone();
    // The clone must keep the concrete class, because the kind depends on it: a plain set with
    // this single one-slice frame would be an Image2D.
    EXPECT_NE(dynamic_cast<TrackedSharedImageSet*>(copy.get()), nullptr);
    EXPECT_EQ(copy->kind(), Data::ImageSequence2D);
}

TEST(SharedImageSet, DeletionSignalCarriesTheSet) {
    auto set = makeSet(1);
    Data const* deleted = nullptr;
    // The address is saved first because set is null after reset(). The slot only records the
    // pointer, and the test compares it without dereferencing it.
    Data const* expected = set.get();
    set->deletedSignal.connect(nullptr, [&](Data const* data) { deleted = data; });
    set.reset();
    EXPECT_EQ(deleted, expected);
}
