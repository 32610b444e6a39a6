/*
 * Supplies the GLSL text of a box test with rounded corners and the uniforms it reads. The text is
 * fixed, while the box is fetched from the mask each time the arguments are set, so moved borders
 * need new arguments but no new shader.
 */
#include "host/gl/mask/GlCroppingMask.h"

#include "host/data/mask/CroppingMask.h"
#include "host/gl/program/Program.h"

namespace Kalvenor {

GlCroppingMask::GlCroppingMask(CroppingMask const& mask) : m_mask(mask) {}

GlCroppingMask::~GlCroppingMask() = default;

// Mirrors `CroppingMask::isInside`, term for term, so that both forms round alike.
std::string GlCroppingMask::multiIncludeSource() const {
    // The last line is the ellipsoid test, the sum of d2 / r2 <= 1, multiplied out so that a zero
    // radius causes no division. With radii of 2 and a distance of 1 beyond the inner box on each
    // axis, 3 * 16 = 48 <= 64 is inside.
    return "uniform vec3 $NAME_dimensions;\n"
           "uniform vec3 $NAME_low;\n"
           "uniform vec3 $NAME_high;\n"
           "uniform vec3 $NAME_centre;\n"
           "uniform vec3 $NAME_innerHalf;\n"
           "uniform vec3 $NAME_radius;\n"
           "bool $NAME_isInside(vec3 texCoord) {\n"
           "    vec3 pixel = floor(texCoord * $NAME_dimensions);\n"
           "    if (any(lessThan(pixel, $NAME_low)) || any(greaterThan(pixel, $NAME_high))) return false;\n"
           "    vec3 beyond = max(abs(pixel - $NAME_centre) - $NAME_innerHalf, vec3(0.0));\n"
           "    vec3 d2 = beyond * beyond;\n"
           "    vec3 r2 = $NAME_radius * $NAME_radius;\n"
           "    return d2.x * r2.y * r2.z + d2.y * r2.x * r2.z + d2.z * r2.x * r2.y <= r2.x * r2.y * r2.z;\n"
           "}\n";
}

void GlCroppingMask::setMultiIncludeArguments(GL::Program& program, std::string const& name) const {
    CroppingMask::Box const box = m_mask.box();
    program.setArgument(name + "_dimensions", m_mask.dimensions().cast<float>().eval());
    program.setArgument(name + "_low", box.low);
    program.setArgument(name + "_high", box.high);
    program.setArgument(name + "_centre", box.centre);
    program.setArgument(name + "_innerHalf", box.innerHalf);
    program.setArgument(name + "_radius", box.radius);
}

}  // namespace Kalvenor
