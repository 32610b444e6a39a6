/*
 * Checks that a box means the same to the GL code whether it arrives as a Geometry::AlignedBox or
 * as an Eigen box. The first test fixes what pixelBox returns, the second draws through both forms
 * of compute and compares the downloaded textures, and the last hands a geometry box to a
 * convolution filter. An empty box runs through all three tests, because the conversion must not
 * turn it into a box with extent.
 */
#include "host/data/geometry/AlignedBox.h"
#include "host/gl/filter/GlSeparableConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

using namespace Kalvenor;

namespace {

// Writes the texel's x texture coordinate, so that misplaced writes show.
constexpr char const* kCoordinateSource = R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() { fragColor = vec4(v_texCoord.x); }
)GLSL";

}  // namespace

using PixelBoxTest = GlTest;

TEST_F(PixelBoxTest, GeometryBoxesConvertCornerForCornerAndEmptyStaysEmpty) {
    // Lower and upper z are both 2.0, so the box is flat without being empty; the conversion must
    // keep that difference.
    Geometry::AlignedBox const box(Eigen::Vector3d(0.5, -1.0, 2.0), Eigen::Vector3d(3.0, 4.5, 2.0));
    Eigen::AlignedBox3d const converted = GL::ImageProgram::pixelBox(box);
    EXPECT_EQ(converted.min(), box.min());
    EXPECT_EQ(converted.max(), box.max());
    EXPECT_TRUE(GL::ImageProgram::pixelBox(Geometry::AlignedBox()).isEmpty());
    // A union box that nothing grew: lower corner at the size, upper at the origin.
    EXPECT_TRUE(GL::ImageProgram::pixelBox(Geometry::AlignedBox(Eigen::Vector3d(5, 3, 3), Eigen::Vector3d::Zero()))
                    .isEmpty());
}

TEST_F(PixelBoxTest, ComputeOverAGeometryBoxWritesWhatTheSameEigenBoxWrites) {
    ImageDescriptor const descriptor(UnsignedByte, 5, 3, 3, 1);
    auto const source = Testing::patternImage(descriptor);
    auto coordinate = GL::ImageProgram::fromSource(kCoordinateSource);
    ASSERT_NE(coordinate, nullptr);
    coordinate->setClearOutputEnabled(false);
    Geometry::AlignedBox const boxes[] = {
        Geometry::AlignedBox(Eigen::Vector3d(0.5, 1.0, 1.2), Eigen::Vector3d(2.0, 2.5, 1.8)),
        Geometry::AlignedBox(Eigen::Vector3d(3, 0, 2), Eigen::Vector3d(9, 9, 9)),
        Geometry::AlignedBox(),  // the whole texture
    };
    for (Geometry::AlignedBox const& box : boxes) {
        // Both targets start from the same pattern, so the comparison also covers texels that the
        // box leaves out.
        GlImage viaGeometry(*source);
        GlImage viaEigen(*source);
        ASSERT_TRUE(coordinate->enable());
        ASSERT_TRUE(coordinate->compute(viaGeometry, box));
        ASSERT_TRUE(coordinate->compute(viaEigen, GL::ImageProgram::pixelBox(box)));
        coordinate->disable();
        auto const geometryResult = viaGeometry.download();
        EXPECT_TRUE(Testing::sameElements(*viaEigen.download(), *geometryResult));
        // Guards against a vacuous match: two computes that wrote nothing would also agree with
        // each other.
        EXPECT_FALSE(Testing::sameElements(*source, *geometryResult));
    }
}

TEST_F(PixelBoxTest, FilterSubVolumeTakesGeometryBoxes) {
    GlSeparableConvolutionFilter filter;
    Geometry::AlignedBox const box(Eigen::Vector3d(1, 2, 0), Eigen::Vector3d(4, 5, 1));
    filter.setSubVolume(box);
    EXPECT_EQ(filter.subVolume().min(), box.min());
    EXPECT_EQ(filter.subVolume().max(), box.max());
    filter.setSubVolume(Geometry::AlignedBox());
    EXPECT_TRUE(filter.subVolume().isEmpty());
}
