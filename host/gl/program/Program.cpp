/*
 * Assembles the text of two shader stages, compiles and links it, and sets uniforms and textures
 * on the result. Changes to defines or includes pass through `changed`, which marks the program
 * dirty; `compile` then builds it, either at once or when `enable` or a uniform setter first needs
 * it. Each build starts with `release`, which drops the old GL program together with the cached
 * locations and texture units. Uniform setters meet in `withLocation`, which compiles, looks up
 * the location and makes the program current around the GL call. GL work needs a current context.
 */
#include "host/gl/program/Program.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/program/ShaderSource.h"
#include "host/gl/state/Sampler.h"
#include "host/gl/texture/Texture.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";

// Drops a leading "#version" line: the layer puts its own version first.
std::string withoutVersionLine(std::string source) {
    std::size_t start = source.find_first_not_of(" \t\r\n");
    // Only white space may stand before "#version" for the line to be recognised. Everything up to
    // and including its line break goes; a source that ends within that line becomes empty.
    if (start != std::string::npos && source.compare(start, 8, "#version") == 0) {
        std::size_t const end = source.find('\n', start);
        source.erase(0, end == std::string::npos ? source.size() : end + 1);
    }
    return source;
}

// Ends a text with a line break so that a following directive starts on its own line. Empty text
// stays empty and adds no blank line.
std::string withNewline(std::string text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    return text;
}

}  // namespace

Program::Program(std::string vertexSource, std::string fragmentSource, std::string defines, std::string name)
    : m_vertexSource(withoutVersionLine(std::move(vertexSource))),
      m_fragmentSource(withoutVersionLine(std::move(fragmentSource))),
      m_defines(std::move(defines)),
      m_name(std::move(name)) {}

Program::~Program() {
    release();
}

std::unique_ptr<Program> Program::createVertexFragment(std::string const& vertexPath, std::string const& fragmentPath,
                                                       std::string const& defines, int compileMode) {
    std::optional<std::string> vertex = ShaderSource::load(vertexPath);
    std::optional<std::string> fragment = ShaderSource::load(fragmentPath);
    if (!vertex || !fragment) {
        // With both sources missing, the message names the vertex path.
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot create the program " + vertexPath + " + " + fragmentPath + ": shader source " +
                         (vertex ? fragmentPath : vertexPath) + " not found");
        return nullptr;
    }
    std::unique_ptr<Program> program(
        new Program(std::move(*vertex), std::move(*fragment), defines, vertexPath + " + " + fragmentPath));
    // In compile mode 1 `changed` returns true without compiling, so errors in the text show up
    // only at first use and the caller still gets a program.
    if (!program->changed(compileMode)) return nullptr;
    return program;
}

std::unique_ptr<Program> Program::createFromSources(std::string vertexSource, std::string fragmentSource,
                                                    std::string const& defines, int compileMode) {
    std::unique_ptr<Program> program(
        new Program(std::move(vertexSource), std::move(fragmentSource), defines, "generated"));
    if (!program->changed(compileMode)) return nullptr;
    return program;
}

bool Program::changed(int compileMode) {
    m_dirty = true;
    return compileMode != CompileNow || compile();
}

// With no GL program and no pending change, `compile` returns false without trying to build, until
// `changed` marks the program dirty again.
void Program::markUnavailable() {
    release();
    m_dirty = false;
}

bool Program::setDefines(std::string const& defines, int compileMode) {
    // The same text counts as done only when nothing is pending; otherwise the call goes on, so
    // that compile mode 2 can still build earlier lazy changes.
    if (defines == m_defines && !m_dirty) return true;
    m_defines = defines;
    return changed(compileMode);
}

bool Program::addAbstractIncludeDefinition(std::shared_ptr<AbstractInclude const> include, int compileMode) {
    if (!include) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot add a null include to the program " + m_name);
        return false;
    }
    // Collects over the dependencies and the include itself, so that adding several texts leads to
    // one compilation at most.
    bool textChanged = false;
    for (auto const& dependency : include->dependentIncludes()) {
        if (!dependency) continue;
        // Dependencies first, so the text of an include can use what they declare.
        std::string const key = dependency->defineName();
        std::string const source = dependency->source();
        // A new key is appended to the order, while a known key keeps its place and only has its
        // entry replaced. The entry is replaced even when the text is equal, so the program holds
        // the newest include object without recompiling.
        auto found = m_includes.find(key);
        if (found == m_includes.end() || found->second.source != source) textChanged = true;
        if (found == m_includes.end()) m_includeOrder.push_back(key);
        m_includes[key] = {dependency, source};
    }
    // Key and source are read before `include` is moved into the map below.
    std::string const key = include->defineName();
    std::string const source = include->source();
    auto found = m_includes.find(key);
    if (found == m_includes.end() || found->second.source != source) textChanged = true;
    if (found == m_includes.end()) m_includeOrder.push_back(key);
    m_includes[key] = {std::move(include), source};
    return !textChanged || changed(compileMode);
}

bool Program::removeAbstractIncludeDefinition(std::string const& defineName, int compileMode) {
    // Includes that came in as dependencies of the removed one stay until they are removed by
    // their own define names.
    if (m_includes.erase(defineName) == 0) return true;
    // m_includes and m_includeOrder must hold the same keys: `stageText` looks up each ordered key
    // with `at`, which throws for a missing one.
    m_includeOrder.erase(std::remove(m_includeOrder.begin(), m_includeOrder.end(), defineName), m_includeOrder.end());
    return changed(compileMode);
}

bool Program::hasAbstractIncludeDefinition(std::string const& defineName) const {
    return m_includes.count(defineName) != 0;
}

std::string Program::stageText(std::string const& source, bool withIncludes) const {
    std::string text = "#version 330 core\n" + withNewline(m_defines);
    if (withIncludes) {
        for (std::string const& key : m_includeOrder) {
            text += "#define " + key + "\n";
            text += withNewline(m_includes.at(key).source);
        }
    }
    // Line numbers of compiler messages then count from the stage's own source.
    text += "#line 1\n" + source;
    return text;
}

std::string Program::fragmentText() const {
    return stageText(m_fragmentSource, true);
}

// `shader` receives the GL name even when compilation fails, so `compile` can delete it in either
// case.
bool Program::compileStage(unsigned stage, std::string const& text, unsigned& shader) {
    Functions* f = Context::functions();
    shader = f->glCreateShader(stage);
    char const* pointer = text.c_str();
    f->glShaderSource(shader, 1, &pointer, nullptr);
    f->glCompileShader(shader);
    GLint status = GL_FALSE;
    f->glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return true;
    GLint length = 0;
    f->glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    // At least one byte is allocated, so a driver that reports length 0 still gets a valid buffer.
    // Logging through `c_str` stops at the terminator that GL writes.
    std::string infoLog(std::size_t(std::max(length, 1)), '\0');
    f->glGetShaderInfoLog(shader, GLsizei(infoLog.size()), nullptr, infoLog.data());
    KALVENOR_LOG(Log::Error, kCategory,
                 std::string("Cannot compile the ") + (stage == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                     " shader of " + m_name + ": " + infoLog.c_str());
    return false;
}

bool Program::compile() {
    if (!m_dirty) return m_id != 0;  // a failed text is not retried until it changes
    // The context is checked before m_dirty is cleared, so a call without one leaves the change
    // pending for a later attempt.
    if (!Context::currentQContext()) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot compile the program " + m_name + " without a current GL context");
        return false;
    }
    Functions* f = Context::functions();
    if (!f) return false;
    // The old program goes before the new one is tried, so a failure leaves none. Uniform values
    // and texture units go with it, and m_enabled becomes false: after a rebuild, `enable` must be
    // called again and the arguments set anew.
    release();
    m_dirty = false;
    unsigned vertex = 0, fragment = 0;
    // A failed vertex stage skips the fragment stage, whose name then stays 0 and is not deleted
    // below.
    bool ok = compileStage(GL_VERTEX_SHADER, stageText(m_vertexSource, false), vertex) &&
              compileStage(GL_FRAGMENT_SHADER, stageText(m_fragmentSource, true), fragment);
    GLuint program = 0;
    if (ok) {
        program = f->glCreateProgram();
        f->glAttachShader(program, vertex);
        f->glAttachShader(program, fragment);
        f->glLinkProgram(program);
        GLint status = GL_FALSE;
        f->glGetProgramiv(program, GL_LINK_STATUS, &status);
        ok = status == GL_TRUE;
        if (!ok) {
            GLint length = 0;
            f->glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
            std::string infoLog(std::size_t(std::max(length, 1)), '\0');
            f->glGetProgramInfoLog(program, GLsizei(infoLog.size()), nullptr, infoLog.data());
            KALVENOR_LOG(Log::Error, kCategory, "Cannot link the program " + m_name + ": " + infoLog.c_str());
            f->glDeleteProgram(program);
            program = 0;
        } else {
            // GL keeps a shader alive while it is attached, so detaching lets the deletions below
            // take effect at once. On a failed link, deleting the program detaches them.
            f->glDetachShader(program, vertex);
            f->glDetachShader(program, fragment);
        }
    }
    if (vertex) f->glDeleteShader(vertex);
    if (fragment) f->glDeleteShader(fragment);
    m_id = program;
    return ok;
}

// GL is called only with a current context, but the fields are reset in any case. Locations belong
// to one linked program and must not survive it.
void Program::release() {
    if (m_id != 0 && Context::currentQContext()) {
        if (Functions* f = Context::functions()) {
            // GL defers the deletion of a program that is current, so it is taken out of use
            // first.
            if (m_enabled) f->glUseProgram(0);
            f->glDeleteProgram(m_id);
        }
    }
    m_id = 0;
    m_enabled = false;
    m_locations.clear();
    m_units.clear();
    m_boundTargets.clear();
}

bool Program::enable() {
    if (!compile()) return false;
    Context::functions()->glUseProgram(m_id);
    m_enabled = true;
    return true;
}

void Program::disable() {
    if (m_enabled && Context::currentQContext()) Context::functions()->glUseProgram(0);
    m_enabled = false;
}

int Program::location(std::string const& name) {
    if (!isValid()) return -1;
    auto found = m_locations.find(name);
    if (found != m_locations.end()) return found->second;
    int const location = Context::functions()->glGetUniformLocation(m_id, name.c_str());
    if (location < 0)
        KALVENOR_LOG(Log::Trace, kCategory, "The program " + m_name + " does not use the uniform " + name);
    // A result of -1 is cached too, so an unused name is looked up and logged once per build
    // rather than at each call.
    m_locations[name] = location;
    return location;
}

int Program::currentProgramForUniforms() {
    // An enabled program is taken to be current already. The answer -1 means that nothing has to
    // be restored, whereas 0 is a real previous state: no program in use.
    if (m_enabled) return -1;
    GLint previous = 0;
    Functions* f = Context::functions();
    f->glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    f->glUseProgram(m_id);
    return previous;
}

void Program::restoreProgramAfterUniforms(int previous) {
    if (previous >= 0) Context::functions()->glUseProgram(GLuint(previous));
}

template <typename Set>
bool Program::withLocation(std::string const& name, Set&& set) {
    // Pending changes are compiled before the lookup, so setting a uniform can trigger the first
    // build in compile mode 1. The failure paths return before the current program is switched.
    if (!Context::currentQContext() || !compile()) return false;
    int const loc = location(name);
    if (loc < 0) return false;
    int const previous = currentProgramForUniforms();
    set(Context::functions(), loc);
    restoreProgramAfterUniforms(previous);
    return true;
}

bool Program::setUniform(std::string const& name, bool value) {
    // GLSL bool uniforms can be set through the integer call, with 0 as false.
    return setUniform(name, value ? 1 : 0);
}

bool Program::setUniform(std::string const& name, int value) {
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1i(loc, value); });
}

bool Program::setUniform(std::string const& name, unsigned value) {
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1ui(loc, value); });
}

bool Program::setUniform(std::string const& name, float value) {
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1f(loc, value); });
}

bool Program::setUniform(std::string const& name, double value) {
    return setUniform(name, float(value));
}

bool Program::setUniform(std::string const& name, std::vector<unsigned> const& values) {
    // An empty array is refused before anything is compiled or looked up; otherwise the vector's
    // size is the number of array elements sent.
    if (values.empty()) return false;
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1uiv(loc, GLsizei(values.size()), values.data()); });
}

bool Program::setUniform(std::string const& name, std::vector<int> const& values) {
    if (values.empty()) return false;
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1iv(loc, GLsizei(values.size()), values.data()); });
}

bool Program::setUniform(std::string const& name, std::vector<float> const& values) {
    if (values.empty()) return false;
    return withLocation(name, [&](Functions* f, int loc) { f->glUniform1fv(loc, GLsizei(values.size()), values.data()); });
}

bool Program::setFloats(std::string const& name, int rows, int cols, float const* values) {
    // Accepts vectors and square matrices: 3x1 goes to glUniform3fv and 3x3 to glUniformMatrix3fv,
    // while 3x4 is refused here. The `default` and last `else` branches stand for size 4, as
    // `setEigen` limits rows and columns to 1 to 4.
    if (cols != 1 && cols != rows) {
        KALVENOR_LOG(Log::Error, kCategory, "Non-square matrix uniforms are not supported (" + name + ")");
        return false;
    }
    return withLocation(name, [&](Functions* f, int loc) {
        if (cols == 1) {
            switch (rows) {
                case 1: f->glUniform1fv(loc, 1, values); break;
                case 2: f->glUniform2fv(loc, 1, values); break;
                case 3: f->glUniform3fv(loc, 1, values); break;
                default: f->glUniform4fv(loc, 1, values); break;
            }
        } else if (rows == 2) {
            // GL_FALSE means no transposition, since `setEigen` passes the values column by
            // column.
            f->glUniformMatrix2fv(loc, 1, GL_FALSE, values);
        } else if (rows == 3) {
            f->glUniformMatrix3fv(loc, 1, GL_FALSE, values);
        } else {
            f->glUniformMatrix4fv(loc, 1, GL_FALSE, values);
        }
    });
}

bool Program::setInts(std::string const& name, int rows, int const* values) {
    return withLocation(name, [&](Functions* f, int loc) {
        switch (rows) {
            case 1: f->glUniform1iv(loc, 1, values); break;
            case 2: f->glUniform2iv(loc, 1, values); break;
            case 3: f->glUniform3iv(loc, 1, values); break;
            default: f->glUniform4iv(loc, 1, values); break;
        }
    });
}

bool Program::setArgument(std::string const& name, Texture const& texture, Sampler& sampler) {
    return bindTexture(name, texture, &sampler);
}

bool Program::bindTexture(std::string const& name, Texture const& texture, Sampler* sampler) {
    if (texture.id() == 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot bind a texture that does not exist to " + name);
        return false;
    }
    auto found = m_units.find(name);
    // A name seen before keeps its unit; a new one gets the number of names assigned so far. With
    // two names on units 0 and 1, the third gets 2.
    int unit = found != m_units.end() ? found->second : int(m_units.size());
    Functions* f = Context::currentQContext() ? Context::functions() : nullptr;
    if (!f) return false;
    GLint maxUnits = 0;
    f->glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxUnits);
    if (unit >= maxUnits) {
        KALVENOR_LOG(Log::Error, kCategory, "The program " + m_name + " has no texture unit left for " + name);
        return false;
    }
    // The sampler uniform holds the unit number, not the texture's id. The unit is recorded only
    // after this succeeds, so a name the program does not use takes none.
    if (!withLocation(name, [&](Functions* g, int loc) { g->glUniform1i(loc, unit); })) return false;
    m_units[name] = unit;
    f->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    f->glBindTexture(texture.target(), texture.id());
    if (sampler) sampler->bind(unit);
    else f->glBindSampler(GLuint(unit), 0);
    f->glActiveTexture(GL_TEXTURE0);
    // The target is kept because GL unbinds per target: `unbindImages` has to name the one used
    // here.
    m_boundTargets[unit] = texture.target();
    return true;
}

void Program::unbindImages(bool releaseUnits) {
    if (Context::currentQContext() && !m_boundTargets.empty()) {
        Functions* f = Context::functions();
        for (auto const& [unit, target] : m_boundTargets) {
            f->glActiveTexture(GL_TEXTURE0 + GLenum(unit));
            f->glBindTexture(target, 0);
            f->glBindSampler(GLuint(unit), 0);
        }
        f->glActiveTexture(GL_TEXTURE0);
    }
    m_boundTargets.clear();
    // Kept assignments give each name the same unit at its next binding.
    if (releaseUnits) m_units.clear();
}

}  // namespace Kalvenor::GL
