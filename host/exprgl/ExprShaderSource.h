#pragma once

#include <string>

namespace Kalvenor::ImageMath::internal {

class GlExprInterface;

/// The fragment shader that computes an expression for one output pixel (GLSL 3.30 core).
///
/// Its interface: the input `texCoord`, a vec3 with the texture coordinates of the output pixel's
/// centre (x, y and slice, each in [0, 1]), and the output `result`, a vec4 with one component per
/// channel. The uniforms and helper functions are the expression's own declarations.
class ExprShaderSource {
public:
    static constexpr char const* texCoord = "exprTexCoord";
    static constexpr char const* result = "exprResult";

    /// Names the tree (a fresh pass with an empty prefix) and returns the complete shader source.
    static std::string fragmentShader(GlExprInterface const& root);

    /// The same, with the value handed to the function `vec4 exprStore(vec4 value)` before it is
    /// written; `storeDefinition` defines that function and anything it declares.
    static std::string fragmentShader(GlExprInterface const& root, std::string const& storeDefinition);
    static constexpr char const* store = "exprStore";

private:
    static std::string assemble(GlExprInterface const& root, std::string const& storeDefinition, bool stored);
};

}  // namespace Kalvenor::ImageMath::internal
