/*
 * Checks clearing a box of texels inside a texture. A known pattern is uploaded, a region is set
 * to zero, and the download is compared texel by texel with the pattern. The regions include ones
 * that reach past the texture, which are cut to it, and one that misses it altogether.
 */
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;
using Kalvenor::Testing::patternImage;
using Kalvenor::Testing::sameElements;

using TextureRegionClearTest = GlTest;

TEST_F(TextureRegionClearTest, ClearsOnlyTheTexelsOfTheRegion) {
    struct Case {
        int pixelType;
        Eigen::Vector3i dims;
        Eigen::AlignedBox3i region;  // texel indices, both corners included
    };
    // In the second case y runs from 1 to 9 but the texture ends at 3, so 3 * 3 * 2 = 18 texels
    // become zero.
    Case const cases[] = {
        {UnsignedByte, {5, 4, 1}, {Eigen::Vector3i(1, 2, 0), Eigen::Vector3i(3, 3, 0)}},
        {UnsignedByte, {5, 4, 6}, {Eigen::Vector3i(0, 1, 2), Eigen::Vector3i(2, 9, 3)}},  // clamped to y <= 3
        {Float, {4, 3, 3}, {Eigen::Vector3i(-2, 1, 1), Eigen::Vector3i(1, 1, 2)}},        // clamped to x >= 0
        {Byte, {4, 3, 2}, {Eigen::Vector3i(1, 0, 1), Eigen::Vector3i(2, 2, 1)}},  // not renderable: upload
    };
    for (Case const& c : cases) {
        ImageDescriptor const descriptor(c.pixelType, c.dims);
        auto const pattern = patternImage(descriptor);
        GlImage image(*pattern);
        ASSERT_TRUE(image.clear<unsigned char>(Eigen::Matrix<unsigned char, 4, 1>::Zero(), c.region));
        auto const downloaded = image.download();
        ASSERT_NE(downloaded, nullptr);
        for (int z = 0; z < c.dims.z(); ++z)
            for (int y = 0; y < c.dims.y(); ++y)
                for (int x = 0; x < c.dims.x(); ++x) {
                    // Elements run along x first, then y, then z. In the 5 by 4 by 6 texture,
                    // texel (1, 2, 3) is 1 + 5 * (2 + 4 * 3) = 71.
                    std::size_t const i = std::size_t(x + c.dims.x() * (y + c.dims.y() * z));
                    // The region is used unclamped here: the loops visit existing texels only,
                    // which cuts it just as the clear must.
                    bool const inside = c.region.contains(Eigen::Vector3i(x, y, z));
                    EXPECT_EQ(downloaded->element(i), inside ? 0.0 : pattern->element(i))
                        << pixelTypeName(c.pixelType) << " texel " << x << ", " << y << ", " << z;
                }
    }
}

TEST_F(TextureRegionClearTest, RegionOutsideTheTextureChangesNothing) {
    ImageDescriptor const descriptor(UnsignedByte, 4, 4, 2);
    auto const pattern = patternImage(descriptor);
    GlImage image(*pattern);
    // Starts at x = 5 while the last texel is at 3. Having nothing to clear still counts as
    // success.
    Eigen::AlignedBox3i const outside(Eigen::Vector3i(5, 0, 0), Eigen::Vector3i(7, 3, 1));
    EXPECT_TRUE(image.clear<unsigned char>(Eigen::Matrix<unsigned char, 4, 1>::Zero(), outside));
    EXPECT_TRUE(sameElements(*pattern, *image.download()));
}
