#include "host/exprgl/ExprShaderSource.h"

#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

std::string ExprShaderSource::fragmentShader(GlExprInterface const& root) {
    std::string const value = root.evalString(true);
    std::vector<int> const noList;
    std::string source = "#version 330 core\n";
    source += std::string("in vec3 ") + texCoord + ";\n";
    source += std::string("out vec4 ") + result + ";\n";
    root.getUniformDefinitionList(source, noList, "");
    root.getVariableDefinitionList(source, noList, "");
    source += std::string("void main() {\n    ") + result + " = vec4(" + value + ");\n}\n";
    return source;
}

}  // namespace Kalvenor::ImageMath::internal
