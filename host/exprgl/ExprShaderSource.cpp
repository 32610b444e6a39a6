/*
 * Assembles an expression's fragment shader as one string: interface, the tree's declarations, an
 * optional store function, then main.
 */
#include "host/exprgl/ExprShaderSource.h"

#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

std::string ExprShaderSource::fragmentShader(GlExprInterface const& root) {
    return assemble(root, "", false);
}

std::string ExprShaderSource::fragmentShader(GlExprInterface const& root,
                                             std::string const& storeDefinition) {
    return assemble(root, storeDefinition, true);
}

std::string ExprShaderSource::assemble(GlExprInterface const& root, std::string const& storeDefinition,
                                       bool stored) {
    // Built first although it is written last: evalString(true) runs the naming pass, and the
    // definition lists below need its names and flags.
    std::string const value = "vec4(" + root.evalString(true) + ")";
    std::vector<int> const noList;
    std::string source = "#version 330 core\n";
    source += std::string("in vec3 ") + texCoord + ";\n";
    source += std::string("out vec4 ") + result + ";\n";
    root.getUniformDefinitionList(source, noList, "");
    root.getVariableDefinitionList(source, noList, "");
    // Placed before main because GLSL requires a function to be declared before it is called.
    source += storeDefinition;
    source += std::string("void main() {\n    ") + result + " = " +
              (stored ? std::string(store) + "(" + value + ")" : value) + ";\n}\n";
    return source;
}

}  // namespace Kalvenor::ImageMath::internal
