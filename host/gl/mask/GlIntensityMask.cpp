/*
 * Builds a test that compares a texel with one mask value, and sets the value, tolerance and
 * channel weights it needs. These depend on the pixel type and channel count of the source image,
 * so they are worked out from its descriptor whenever arguments are set.
 */
#include "host/gl/mask/GlIntensityMask.h"

#include "host/data/image/SharedImage.h"
#include "host/data/mask/IntensityMask.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/program/Program.h"

#include <Eigen/Core>

#include <algorithm>

namespace Kalvenor {

namespace {
bool isFloatingType(int pixelType) { return pixelType == Float || pixelType == HalfFloat || pixelType == Double; }
}  // namespace

GlIntensityMask::GlIntensityMask(IntensityMask const& mask) : m_mask(mask) {}

GlIntensityMask::~GlIntensityMask() = default;

std::shared_ptr<SharedImage> GlIntensityMask::source() const { return m_mask.image(); }

std::string GlIntensityMask::uniformSource() const {
    return "uniform float $NAME_value;\n"
           "uniform float $NAME_tolerance;\n"
           "uniform vec4 $NAME_channels;\n";
}

// Channels beyond the image's count read as 0 or 1 and are weighted out by "$NAME_channels".
std::string GlIntensityMask::insideExpression() const {
    // A channel weight of 0 makes the product 0, which never exceeds the tolerance.
    return "any(greaterThan(abs(texel - vec4($NAME_value)) * $NAME_channels, vec4($NAME_tolerance)))";
}

void GlIntensityMask::setTestArguments(GL::Program& program, std::string const& name) const {
    std::shared_ptr<SharedImage> const image = source();
    // The base class has already set "_available" to false in this case, so the shader returns
    // before it reads these uniforms.
    if (!image) return;
    ImageDescriptor const& descriptor = image->descriptor();
    double const stored = IntensityMask::storedValue(descriptor.pixelType, m_mask.value());
    // For unsigned 8-bit the tolerance is 0.5 / 255, about 0.002, while neighbouring stored values
    // lie 1 / 255, about 0.004, apart.
    double const tolerance =
        isFloatingType(descriptor.pixelType) ? 0.0 : 0.5 / GlUtils::normalizationFactor(descriptor.pixelType);
    Eigen::Vector4f channels = Eigen::Vector4f::Zero();
    channels.head(std::min(descriptor.channels, 4)).setOnes();
    program.setArgument(name + "_value", float(GlUtils::storageToNormalized(descriptor, stored)));
    program.setArgument(name + "_tolerance", float(tolerance));
    program.setArgument(name + "_channels", channels);
}

}  // namespace Kalvenor
