/*
 * Writes a coordinate leaf as a mat4 uniform times the homogeneous texture coordinate, and
 * computes that matrix on the host. The naming pass must come first, because it sets the name,
 * prefix and flag that the declaration and the upload read. A leaf whose flag is clear still uses
 * the name in its text but neither declares nor sets the uniform.
 */
#include "host/exprgl/CoordinatesGl.h"

#include "host/exprgl/ExprShaderSource.h"
#include "host/exprgl/Naming.h"
#include "host/gl/program/Program.h"

#include <typeinfo>

namespace Kalvenor::ImageMath::internal {

std::string CoordinatesGl::evalString(bool tag) const {
    if (tag) tagAndAssignNamesHelper(*this, "");
    std::string const value = "(" + name + " * vec4(" + ExprShaderSource::texCoord + ", 1.0))";
    CoordinatesImpl const& data = coordinates();
    // Rounding removes the float error of the index; a linear form is left as it is, since its
    // value need not be whole.
    if (!data.isLinear() && data.coordinateType() == CoordinateIndex) return "round" + value;
    return value;
}

void CoordinatesGl::tagAndAssignNames(TagMap& tags, TagCounters& counters,
                                      std::string const& passPrefix) const {
    prefix = passPrefix;
    std::type_index const kind(typeid(CoordinatesGl));
    // The key holds the address of the data, not its contents, so equal data in two separate
    // objects gives two keys.
    glFlag = registerName(tags, counters, TaggingIndex{&coordinates(), kind}, kind, passPrefix, "coordinates",
                          name);
}

void CoordinatesGl::getUniformDefinitionList(std::string& out, std::vector<int> const&,
                                             std::string const&) const {
    if (glFlag) out += "uniform mat4 " + name + ";\n";
}

void CoordinatesGl::getVariableDefinitionList(std::string&, std::vector<int> const&,
                                              std::string const&) const {}

bool CoordinatesGl::setArguments(GL::Program& program, std::vector<int> const&,
                                 std::string const& programPrefix) const {
    if (!glFlag) return false;
    // The maps are multiplied in double and narrowed to float only for the upload.
    Eigen::Matrix4f const matrix = textureToChannels(coordinates()).cast<float>();
    program.setArgument(prefixedUniformName(name, prefix, programPrefix), matrix);
    return true;
}

std::vector<GlExprInterface*> CoordinatesGl::children() {
    return {};
}

std::vector<GlExprInterface const*> CoordinatesGl::children() const {
    return {};
}

Eigen::Matrix4d CoordinatesGl::textureToChannels(CoordinatesImpl const& coordinates) {
    // Texel centres lie at (index + 0.5) / size: index = texture * size - 0.5.
    Eigen::Matrix4d textureToPixel = Eigen::Matrix4d::Identity();
    Eigen::Vector3d const size = coordinates.descriptor().dimensions().cast<double>();
    textureToPixel.topLeftCorner<3, 3>() = size.asDiagonal();
    textureToPixel.topRightCorner<3, 1>().setConstant(-0.5);

    if (coordinates.isLinear()) {
        // The form expects a pixel index, so the texture map is applied first. With width 4, form
        // (2, 0, 0, 1) becomes (8, 0, 0, 0): pixel 0 has its centre at 0.125 and yields 1, as 2 *
        // 0 + 1 does.
        Eigen::RowVector4d const form = coordinates.linearForms().front().transpose() * textureToPixel;
        return form.replicate<4, 1>();
    }
    return coordinates.pixelToChannels(0) * textureToPixel;
}

}  // namespace Kalvenor::ImageMath::internal
