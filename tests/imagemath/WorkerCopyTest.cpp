// Leaves converted for the processor loops run on worker threads while the GUI thread may replace an
// image's memory copy (a download with another descriptor): they hold the copy they read.
#include <gtest/gtest.h>

#include "imagemath/ImageMath.h"
#include "tests/imagemath/ImageMathFixtures.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using namespace Kalvenor::ImageMath::testing;

TEST(WorkerCopy, ConvertedLeavesKeepTheMemoryCopyTheyReadAlive) {
    auto image = sharedImage(Float);
    image->update(*typedImage<float>(4, 3, 1, 1, {2.5}));
    Array<SharedImage, float> const leaf(*image);
    auto const converted = leaf.convertToMemImgExpr<float>();
    auto const copied = converted;  // trees hold copies of their leaves
    ASSERT_NE(converted.container, nullptr);

    // The shared image swaps its memory copy for one of another size, as `sync()` does.
    image->update(*typedImage<float>(5, 3, 1, 1, {7.0}));
    ASSERT_NE(static_cast<MemImage*>(converted.container), image->mem());
    EXPECT_EQ(converted.container->pointer()[11], 2.5f);
    EXPECT_EQ(copied.container->pointer()[11], 2.5f);
}
