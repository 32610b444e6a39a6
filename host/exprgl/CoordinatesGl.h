#pragma once

#include "host/exprgl/CoordinatesImpl.h"
#include "host/exprgl/GlExprInterface.h"

#include <Eigen/Core>

namespace Kalvenor::ImageMath::internal {

/// GL half of the coordinate leaves: the leaf is one uniform mat4 that maps the output pixel's
/// homogeneous texture coordinates (`ExprShaderSource::texCoord`, 1) to the leaf's four channels,
/// so the shader text does not depend on the image, the coordinate type or the matrix. The integer
/// index is rounded in the shader, so that it is exact. The value is a float 4-vector.
///
/// The uniform is named prefix + "coordinates" + n per naming pass, keyed by the leaf's data; a
/// copied leaf keeps the name and flag of its source until it is named again.
class CoordinatesGl : public GlExprInterface {
public:
    /// The leaf's name in shader text: "uninitialized" until a naming pass names it.
    mutable std::string name = "uninitialized";
    /// True when the last naming pass made this leaf the owner of its uniform.
    mutable bool glFlag = false;
    /// Prefix of the naming pass that last named the leaf.
    mutable std::string prefix;

    /// The leaf's data, supplied by the leaf.
    virtual CoordinatesImpl const& coordinates() const = 0;

    std::string evalString(bool tag) const override;
    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& passPrefix) const override;
    void getUniformDefinitionList(std::string& out, std::vector<int> const& list,
                                  std::string const& prefix) const override;
    void getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                   std::string const& prefix) const override;
    bool setArguments(GL::Program& program, std::vector<int> const& list,
                      std::string const& programPrefix) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;

    /// The matrix of the uniform: homogeneous texture coordinates of descriptor 0's image to the
    /// leaf's channels (all four rows linear form 0 when the linear flag is set).
    static Eigen::Matrix4d textureToChannels(CoordinatesImpl const& coordinates);

protected:
    CoordinatesGl() = default;
    CoordinatesGl(CoordinatesGl const&) = default;
    CoordinatesGl& operator=(CoordinatesGl const&) = delete;
};

}  // namespace Kalvenor::ImageMath::internal
