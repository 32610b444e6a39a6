#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Kalvenor::GL {

class Program;

/// A piece of GLSL that a program can include by name, together with the uniforms it needs.
///
/// A program that holds the include compiles its fragment shader with "#define <defineName()>"
/// followed by `source()`, placed after the program's defines and before its own source, so the
/// program's source tests the define and calls the functions the include declares.
class AbstractInclude {
public:
    virtual ~AbstractInclude();

    /// The preprocessor name defined while the include is part of a program; also its key there.
    virtual std::string defineName() const = 0;
    /// The GLSL text inserted into the fragment shader.
    virtual std::string source() const = 0;
    /// Sets the include's uniforms and textures on the enabled program.
    virtual void setIncludeArguments(Program& program) const = 0;
    /// Includes that must precede this one in a program; they are added with it.
    virtual std::vector<std::shared_ptr<AbstractInclude const>> dependentIncludes() const;
};

}  // namespace Kalvenor::GL
