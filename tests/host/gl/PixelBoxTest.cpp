#include "host/data/geometry/AlignedBox.h"
#include "host/gl/filter/GlSeparableConvolutionFilter.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"
#include "host/testing/GlTest.h"
#include "tests/host/gl/GlTestImages.h"

using namespace Kalvenor;

namespace {

constexpr char const* kConstantSource = R"GLSL(
uniform float u_value;
in vec3 v_texCoord;
out vec4 fragColor;
void main() { fragColor = vec4(u_value); }
)GLSL";

}  // namespace

using PixelBoxTest = GlTest;

TEST_F(PixelBoxTest, GeometryBoxesConvertCornerForCornerAndEmptyStaysEmpty) {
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
    auto const source = GlTestImages::patternImage(descriptor);
    auto constant = GL::ImageProgram::fromSource(kConstantSource);
    ASSERT_NE(constant, nullptr);
    constant->setClearOutputEnabled(false);
    Geometry::AlignedBox const boxes[] = {
        Geometry::AlignedBox(Eigen::Vector3d(0.5, 1.0, 1.2), Eigen::Vector3d(2.0, 2.5, 1.8)),
        Geometry::AlignedBox(Eigen::Vector3d(3, 0, 2), Eigen::Vector3d(9, 9, 9)),
        Geometry::AlignedBox(),  // the whole texture
    };
    for (Geometry::AlignedBox const& box : boxes) {
        GlImage viaGeometry(*source);
        GlImage viaEigen(*source);
        ASSERT_TRUE(constant->enable());
        constant->setArgument("u_value", 200.0 / 255.0);
        ASSERT_TRUE(constant->compute(viaGeometry, box));
        ASSERT_TRUE(constant->compute(viaEigen, GL::ImageProgram::pixelBox(box)));
        constant->disable();
        auto const geometryResult = viaGeometry.download();
        EXPECT_TRUE(GlTestImages::sameElements(*viaEigen.download(), *geometryResult));
        EXPECT_FALSE(GlTestImages::sameElements(*source, *geometryResult));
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
