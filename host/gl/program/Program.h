#pragma once

#include "host/gl/program/AbstractInclude.h"

#include <Eigen/Core>

#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace Kalvenor {
class GlImage;
}

namespace Kalvenor::GL {

class Sampler;
class Texture;

/// A GLSL program of a vertex and a fragment shader, "#version 330 core".
///
/// The text compiled for each stage is: the version line, the define text, then (fragment stage
/// only) for each abstract include its "#define" line and its source, then the stage's own source.
/// A "#version" line at the top of a given source is dropped in favour of the layer's.
///
/// Compile modes: 1 compiles at the first `enable` after a change, 2 compiles at once. Replacing the
/// define text or the includes recompiles. A program that fails to compile or link logs the GL info
/// log at level 4 in "GL" and stays invalid (it does not keep running older code) until a later
/// change compiles.
///
/// Uniforms are set with `setArgument` on the enabled program (a program that is not enabled is
/// made current for the call and the previous one restored). A name the program does not use is
/// not an error: `setArgument` returns false and logs at level 0. Doubles reach shaders as floats.
/// Textures are bound to units that the program assigns per uniform name; `unbindImages` unbinds
/// them.
class Program {
public:
    enum CompileMode { CompileAtFirstUse = 1, CompileNow = 2 };

    /// A program from two sources looked up by resource path ("Repository/name"); null, with a log
    /// line, when a source is missing or (compile mode 2) the program does not compile.
    static std::unique_ptr<Program> createVertexFragment(std::string const& vertexPath,
                                                         std::string const& fragmentPath,
                                                         std::string const& defines = "",
                                                         int compileMode = CompileNow);
    /// The same from source text given directly (generated shaders).
    static std::unique_ptr<Program> createFromSources(std::string vertexSource, std::string fragmentSource,
                                                      std::string const& defines = "",
                                                      int compileMode = CompileNow);

    virtual ~Program();
    Program(Program const&) = delete;
    Program& operator=(Program const&) = delete;

    /// Replaces the define text and recompiles (now or at first use); false when compiling now fails.
    bool setDefines(std::string const& defines, int compileMode = CompileNow);
    std::string const& defines() const { return m_defines; }

    /// Adds an include (and the includes it depends on) under its define name, replacing one of the
    /// same name; recompiles only when the program's text changes. False for a null include or
    /// when compiling now fails.
    bool addAbstractIncludeDefinition(std::shared_ptr<AbstractInclude const> include,
                                      int compileMode = CompileNow);
    /// Removes the include of that define name; recompiles when there was one.
    bool removeAbstractIncludeDefinition(std::string const& defineName, int compileMode = CompileNow);
    bool hasAbstractIncludeDefinition(std::string const& defineName) const;

    /// Compiles pending changes now; true when the program is valid afterwards.
    bool compile();
    /// Whether the last compilation succeeded and no change is pending.
    bool isValid() const { return m_id != 0 && !m_dirty; }
    /// The GL program name; 0 while invalid.
    unsigned id() const { return m_id; }
    /// A readable name for log lines (the source paths, or "generated" for given text).
    std::string const& name() const { return m_name; }
    /// The fragment shader text as compiled (version, defines, includes, source).
    std::string fragmentText() const;

    /// Makes the program current, compiling pending changes first; false when it is invalid.
    bool enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    /// Sets a uniform: bool, int, unsigned, float, double (as float), Eigen vectors of 2 to 4 int,
    /// float or double components, 3x3 and 4x4 float or double matrices, std::vector of unsigned, int
    /// or float (uniform arrays such as "u_preserveLabels"), or binds a texture (`GlImage` or
    /// `GL::Texture`, by reference or pointer) to a unit of the program.
    template <typename T>
    bool setArgument(std::string const& name, T const& value) {
        if constexpr (std::is_pointer_v<T>) {
            using Pointee = std::remove_cv_t<std::remove_pointer_t<T>>;
            static_assert(std::is_base_of_v<Texture, Pointee>, "pointer arguments must be textures");
            return value ? bindTexture(name, *value, nullptr) : false;
        } else if constexpr (std::is_base_of_v<Texture, T>) {
            return bindTexture(name, value, nullptr);
        } else if constexpr (std::is_base_of_v<Eigen::MatrixBase<T>, T>) {
            return setEigen(name, value.eval());
        } else {
            return setUniform(name, value);
        }
    }
    /// Binds a texture to a unit of the program, read through `sampler`.
    bool setArgument(std::string const& name, Texture const& texture, Sampler& sampler);

    /// Unbinds the textures and samplers of every unit the program bound. With `releaseUnits` the
    /// unit assignments are forgotten as well, so the next bindings start again at unit 0.
    void unbindImages(bool releaseUnits = true);

protected:
    Program(std::string vertexSource, std::string fragmentSource, std::string defines, std::string name);
    /// Applies a compile mode after a change: compiles now for mode 2.
    bool changed(int compileMode);
    /// Marks the program as failed without compiling (its source is missing).
    void markUnavailable();
    /// The uniform location, -1 (logged at level 0) when the program does not use the name.
    int location(std::string const& name);

private:
    struct IncludeEntry {
        std::shared_ptr<AbstractInclude const> include;
        std::string source;
    };

    bool setUniform(std::string const& name, bool value);
    bool setUniform(std::string const& name, int value);
    bool setUniform(std::string const& name, unsigned value);
    bool setUniform(std::string const& name, float value);
    bool setUniform(std::string const& name, double value);
    bool setUniform(std::string const& name, std::vector<unsigned> const& values);
    bool setUniform(std::string const& name, std::vector<int> const& values);
    bool setUniform(std::string const& name, std::vector<float> const& values);
    template <typename Derived>
    bool setEigen(std::string const& name, Eigen::MatrixBase<Derived> const& value);
    bool setFloats(std::string const& name, int rows, int cols, float const* values);
    bool setInts(std::string const& name, int rows, int const* values);
    bool bindTexture(std::string const& name, Texture const& texture, Sampler* sampler);
    /// Runs `set(location)` with this program current (made current temporarily when not enabled).
    template <typename Set>
    bool withLocation(std::string const& name, Set&& set);
    int currentProgramForUniforms();
    void restoreProgramAfterUniforms(int previous);
    void release();
    std::string stageText(std::string const& source, bool withIncludes) const;
    bool compileStage(unsigned stage, std::string const& text, unsigned& shader);

    std::string m_vertexSource;
    std::string m_fragmentSource;
    std::string m_defines;
    std::string m_name;
    std::map<std::string, IncludeEntry> m_includes;  // by define name; ordered for stable text
    std::vector<std::string> m_includeOrder;         // insertion order, dependencies first
    std::map<std::string, int> m_locations;
    std::map<std::string, int> m_units;  // uniform name -> texture unit
    std::map<int, unsigned> m_boundTargets;  // unit -> texture target bound there
    unsigned m_id = 0;
    bool m_dirty = true;
    bool m_enabled = false;
};

template <typename Derived>
bool Program::setEigen(std::string const& name, Eigen::MatrixBase<Derived> const& value) {
    using Scalar = typename Derived::Scalar;
    constexpr int rows = Derived::RowsAtCompileTime;
    constexpr int cols = Derived::ColsAtCompileTime;
    static_assert(rows >= 1 && rows <= 4 && cols >= 1 && cols <= 4, "uniforms are vectors or matrices up to 4x4");
    if constexpr (std::is_integral_v<Scalar>) {
        static_assert(cols == 1, "integer uniforms are vectors");
        Eigen::Matrix<int, rows, 1> const ints = value.template cast<int>();
        return setInts(name, rows, ints.data());
    } else {
        // Column-major floats, as GL expects matrices.
        Eigen::Matrix<float, rows, cols> const floats = value.template cast<float>();
        return setFloats(name, rows, cols, floats.data());
    }
}

}  // namespace Kalvenor::GL
