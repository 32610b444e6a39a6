#include <gtest/gtest.h>

#include "host/app/InPlaceChanges.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/CroppingMask.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

std::shared_ptr<CroppingMask> boxMask(Eigen::Vector3i const& dims) {
    auto mask = std::make_shared<CroppingMask>(dims);
    mask->setBorder({1, 0, 0}, {0, 1, 0});
    return mask;
}

}  // namespace

TEST(InPlaceChanges, MasksSetDuringTheRunAreListedAsExplicitImages) {
    auto image = Testing::makeImageSet(UnsignedShort, {4, 3, 1});
    image->setName("fluoro");
    auto kept = Testing::makeImageSet(UnsignedShort, {4, 3, 1});
    kept->get(0)->setMask(boxMask({4, 3, 1}));
    auto sequence = Testing::makeImageSet(UnsignedShort, {4, 3, 1}, 2);
    sequence->setName("run");
    InPlaceChanges const changes({image.get(), kept.get(), sequence.get()});
    EXPECT_TRUE(changes.newMasks().empty());

    image->get(0)->setMask(boxMask({4, 3, 1}));
    sequence->get(1)->setMask(boxMask({4, 3, 1}));
    std::vector<std::unique_ptr<SharedImageSet>> const masks = changes.newMasks();
    ASSERT_EQ(masks.size(), 2u);
    EXPECT_EQ(masks[0]->name(), "fluoro-mask");
    EXPECT_EQ(masks[1]->name(), "run-mask1");
    EXPECT_EQ(masks[0]->modality(), Data::LABEL);
    EXPECT_EQ(masks[0]->matrix(0), image->matrix(0));
    auto const* marks = dynamic_cast<TypedImage<unsigned char> const*>(masks[0]->mem(0));
    ASSERT_NE(marks, nullptr);
    // Columns 1 to 3 of rows 0 and 1 are inside.
    std::vector<int> const expected = {0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<int>(marks->pointer(), marks->pointer() + 12), expected);
    EXPECT_TRUE(changes.changedSets().empty()) << "a new mask leaves the pixels as they were";

    // A mask taken away again is not written.
    image->get(0)->setMask(nullptr);
    EXPECT_EQ(changes.newMasks().size(), 1u);
}
