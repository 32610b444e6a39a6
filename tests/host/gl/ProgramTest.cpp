/*
 * Exercises shader programs by drawing into a tiny float texture and reading the texel back, so
 * that a uniform, define, include or texture is judged by what the shader saw. Most tests build an
 * ImageProgram from source text, change something about it, and call runOnce to get the resulting
 * colour. The tests also pin down when compilation happens: at once, or deferred until the first
 * use, during which isValid is false. Other tests look sources up by path, among them one served
 * by a repository registered for the test.
 */
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"
#include "host/gl/state/Sampler.h"
#include "host/testing/GlTest.h"

#include <QOpenGLFunctions_3_3_Core>

#include <functional>

using namespace Kalvenor;
using GL::ImageProgram;
using GL::Program;

namespace {

// Shows the uniform selected by u_which as the RGBA value of a float texel.
constexpr char const* kUniformsSource = R"GLSL(
in vec3 v_texCoord;
uniform int u_which;
uniform bool u_bool;
uniform int u_int;
uniform uint u_uint;
uniform float u_float;
uniform float u_double;
uniform ivec3 u_ivec3;
uniform vec3 u_vec3f;
uniform vec3 u_vec3d;
uniform vec4 u_vec4f;
uniform mat4 u_mat4;
uniform uint u_words[8];
uniform int u_ints[3];
out vec4 fragColor;
void main() {
    vec4 v = vec4(0.0);
    if (u_which == 0) v = vec4(u_bool ? 1.0 : 0.0);
    else if (u_which == 1) v = vec4(float(u_int));
    else if (u_which == 2) v = vec4(float(u_uint));
    else if (u_which == 3) v = vec4(u_float);
    else if (u_which == 4) v = vec4(u_double);
    else if (u_which == 5) v = vec4(vec3(u_ivec3), 0.0);
    else if (u_which == 6) v = vec4(u_vec3f, 0.0);
    else if (u_which == 7) v = vec4(u_vec3d, 0.0);
    else if (u_which == 8) v = u_vec4f;
    else if (u_which == 9) v = u_mat4 * vec4(1.0, 2.0, 3.0, 4.0);
    else if (u_which == 10) v = vec4(float(u_words[0]), float(u_words[3]), float(u_words[7]), 0.0);
    else if (u_which == 11) v = vec4(float(u_ints[0]), float(u_ints[1]), float(u_ints[2]), 0.0);
    fragColor = v;
}
)GLSL";

// Draws into a single four-channel float texel, which keeps negative and large values that a
// normalised format would clamp. It works with the program already enabled or not; the tests do
// both. The check inside is an EXPECT because an ASSERT cannot be used in a function that returns
// a value. A failed download gives -12345 in each channel, which no test expects, so the
// comparison in the caller fails too.
Eigen::Vector4f runOnce(ImageProgram& program) {
    GlImage target(ImageDescriptor(Float, 1, 1, 1, 4));
    EXPECT_TRUE(program.compute(target));
    auto result = target.download();
    if (!result) return Eigen::Vector4f::Constant(-12345.0f);
    return Eigen::Vector4f(float(result->element(0)), float(result->element(1)), float(result->element(2)),
                           float(result->element(3)));
}

}  // namespace

using ProgramTest = GlTest;

TEST_F(ProgramTest, EveryUniformTypeReachesTheShader) {
    auto program = ImageProgram::fromSource(kUniformsSource);
    ASSERT_NE(program, nullptr);
    // The shader multiplies this by (1, 2, 3, 4): the first row gives 1*1 + 10*4 = 41, the second
    // 2*2 + 20*4 = 84, the third 3*3 + 30*4 = 129, the last 4. A matrix uploaded with rows and
    // columns exchanged would give (1, 4, 9, 144), so the storage order is checked as well.
    Eigen::Matrix4d matrix;
    matrix << 1, 0, 0, 10,  //
        0, 2, 0, 20,        //
        0, 0, 3, 30,        //
        0, 0, 0, 1;
    struct Case {
        char const* name;
        std::function<bool(Program&)> set;
        Eigen::Vector4f expected;
    };
    // The position in this list is the value given to u_which, so the order must follow the
    // branches of the shader: a new case needs a branch with the same number. The unsigned values
    // lie above 2147483647 to catch a detour through a signed int; 4000000000 is a multiple of 256
    // and therefore exact as a float. The array of eight words is read at 0, 3 and 7, so an upload
    // that stops short shows.
    std::vector<Case> const cases = {
        {"bool", [](Program& p) { return p.setArgument("u_bool", true); }, Eigen::Vector4f::Constant(1)},
        {"int", [](Program& p) { return p.setArgument("u_int", -7); }, Eigen::Vector4f::Constant(-7)},
        {"unsigned", [](Program& p) { return p.setArgument("u_uint", 4000000000u); },
         Eigen::Vector4f::Constant(4000000000.0f)},
        {"float", [](Program& p) { return p.setArgument("u_float", 0.25f); }, Eigen::Vector4f::Constant(0.25f)},
        {"double", [](Program& p) { return p.setArgument("u_double", 1.0 / 3.0); },
         Eigen::Vector4f::Constant(float(1.0 / 3.0))},
        {"Vector3i", [](Program& p) { return p.setArgument("u_ivec3", Eigen::Vector3i(1, -2, 3)); }, {1, -2, 3, 0}},
        {"Vector3f", [](Program& p) { return p.setArgument("u_vec3f", Eigen::Vector3f(0.5f, 1.5f, 2.5f)); },
         {0.5f, 1.5f, 2.5f, 0}},
        {"Vector3d", [](Program& p) { return p.setArgument("u_vec3d", Eigen::Vector3d(-0.5, 8, 1e3)); },
         {-0.5f, 8, 1e3f, 0}},
        {"Vector4f", [](Program& p) { return p.setArgument("u_vec4f", Eigen::Vector4f(1, 2, 3, 4)); }, {1, 2, 3, 4}},
        {"Matrix4d", [&](Program& p) { return p.setArgument("u_mat4", matrix); }, {41, 84, 129, 4}},
        {"vector<unsigned>",
         [](Program& p) { return p.setArgument("u_words", std::vector<unsigned>{5, 0, 0, 0x80000000u, 0, 0, 0, 9}); },
         {5, float(0x80000000u), 9, 0}},
        {"vector<int>", [](Program& p) { return p.setArgument("u_ints", std::vector<int>{-1, 2, -3}); },
         {-1, 2, -3, 0}},
    };
    for (std::size_t which = 0; which < cases.size(); ++which) {
        ASSERT_TRUE(program->enable());
        ASSERT_TRUE(program->setArgument("u_which", int(which)));
        // An EXPECT lets the loop go on to the remaining types, and the name tells which one
        // failed.
        EXPECT_TRUE(cases[which].set(*program)) << cases[which].name;
        Eigen::Vector4f const value = runOnce(*program);
        program->disable();
        // The tolerance is relative to the size of the vectors, so one value serves for 0.25 as
        // well as for 4000000000.
        EXPECT_TRUE(value.isApprox(cases[which].expected, 1e-6f) || value == cases[which].expected)
            << cases[which].name << ": got " << value.transpose() << ", expected "
            << cases[which].expected.transpose();
    }
}

TEST_F(ProgramTest, UniformsCanBeSetWhileAnotherProgramIsCurrent) {
    auto program = ImageProgram::fromSource(kUniformsSource);
    auto other = ImageProgram::fromSource(kUniformsSource);
    // Makes the other program current, so that the two calls below address a program that is not
    // in use.
    ASSERT_TRUE(other->enable());
    EXPECT_TRUE(program->setArgument("u_which", 3));
    EXPECT_TRUE(program->setArgument("u_float", 2.0f));
    GLint current = 0;
    // Asks GL itself which program is current: setting the uniforms must not leave a different one
    // in use.
    GL::Context::functions()->glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), other->id());
    other->disable();
    // The program was not enabled here, yet its uniforms still hold what was set earlier: branch 3
    // shows u_float, which is 2.
    EXPECT_EQ(runOnce(*program), Eigen::Vector4f::Constant(2.0f));
}

TEST_F(ProgramTest, UnknownUniformIsNotAnError) {
    auto program = ImageProgram::fromSource(kUniformsSource);
    // The level is global, so it is saved here and put back before the checks; at a coarser level
    // the trace message might not be captured.
    int const previousLevel = Log::globalLevel();
    Log::setGlobalLevel(Log::Trace);
    Log::ScopedCapture capture;
    program->enable();
    // The call returns false, but the log gets a trace message naming the uniform and no error.
    EXPECT_FALSE(program->setArgument("u_notThere", 1.0f));
    program->disable();
    Log::setGlobalLevel(previousLevel);
    EXPECT_EQ(capture.count("", Log::Error), 0);
    EXPECT_TRUE(capture.contains("u_notThere", Log::Trace));
}

TEST_F(ProgramTest, ChangingTheDefinesRecompiles) {
    char const* source = R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
#ifdef USE_2D
    fragColor = vec4(1.0);
#else
    fragColor = vec4(0.5);
#endif
}
)GLSL";
    auto program = ImageProgram::fromSource(source);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(runOnce(*program)[0], 0.5f);
    // Succeeds without compiling anything; the new text is translated when runOnce next uses the
    // program.
    EXPECT_TRUE(program->setDefines("#define USE_2D\n", Program::CompileAtFirstUse));
    EXPECT_EQ(program->defines(), "#define USE_2D\n");
    EXPECT_FALSE(program->isValid());  // compiled at first use
    EXPECT_EQ(runOnce(*program)[0], 1.0f);
    EXPECT_TRUE(program->isValid());
    EXPECT_TRUE(program->setDefines("", true));  // true is compile mode 1
    EXPECT_EQ(runOnce(*program)[0], 0.5f);
    // Without a mode argument the program is compiled inside the call, so it is valid before any
    // use.
    EXPECT_TRUE(program->setDefines("#define USE_2D\n"));
    EXPECT_TRUE(program->isValid());
    // The defines must come after the version line, since GLSL allows no other directive before
    // #version.
    EXPECT_NE(program->fragmentText().find("#version 330 core\n#define USE_2D\n"), std::string::npos);
}

TEST_F(ProgramTest, CompileErrorsAreLoggedAndLeaveTheProgramInvalid) {
    Log::ScopedCapture capture;
    // A source that does not compile yields no program object at all, unlike a later change of
    // defines, which keeps the object but makes it invalid.
    EXPECT_EQ(ImageProgram::fromSource("void main() { undefinedCall(); }"), nullptr);
    EXPECT_TRUE(capture.contains("Cannot compile the fragment shader", Log::Error));

    char const* source = "in vec3 v_texCoord;\nout vec4 c;\nvoid main() {\n#ifdef BROKEN\nbroken\n#endif\nc = vec4(1.0);\n}\n";
    auto program = ImageProgram::fromSource(source);
    ASSERT_NE(program, nullptr);
    // Drops the message of the first failure, which would otherwise be counted below.
    capture.clear();
    // Three calls in a row meet the broken text, but it is compiled and logged once. The failed
    // state holds until the defines change; removing BROKEN then brings the same object back to
    // life.
    EXPECT_FALSE(program->setDefines("#define BROKEN\n"));
    EXPECT_FALSE(program->enable());
    EXPECT_FALSE(program->isValid());
    EXPECT_EQ(capture.count("Cannot compile", Log::Error), 1);  // not retried until the text changes
    EXPECT_TRUE(program->setDefines(""));
    EXPECT_TRUE(program->enable());
    program->disable();
}

TEST_F(ProgramTest, CreateVertexFragmentLooksUpSourcesByPath) {
    // Mode 2 compiles during creation, so the program is valid straight away. Mode 1 below defers
    // that, and enable does the work.
    auto pipeline = Program::createVertexFragment("KalvenorGL/FixedFunctionPipeline.vert",
                                                  "KalvenorGL/FixedFunctionPipeline.frag", "#define SLICE3D\n", 2);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_TRUE(pipeline->isValid());
    EXPECT_EQ(pipeline->defines(), "#define SLICE3D\n");
    auto lazy = Program::createVertexFragment("KalvenorGL/FixedFunctionPipeline.vert",
                                              "KalvenorGL/FixedFunctionPipeline.frag", "", 1);
    ASSERT_NE(lazy, nullptr);
    EXPECT_FALSE(lazy->isValid());
    EXPECT_TRUE(lazy->enable());
    lazy->disable();

    Log::ScopedCapture capture;
    // A source that cannot be found gives null, and the error names the path.
    EXPECT_EQ(Program::createVertexFragment("KalvenorGL/FixedFunctionPipeline.vert", "KalvenorSeg/Missing.frag"),
              nullptr);
    EXPECT_TRUE(capture.contains("KalvenorSeg/Missing.frag", Log::Error));
}

TEST_F(ProgramTest, TexturesAreBoundToProgramUnitsWithTheirSamplers) {
    // Samples halfway between two texels: nearest picks one, linear averages them.
    auto program = ImageProgram::fromSource(R"GLSL(
in vec3 v_texCoord;
uniform sampler2D u_a;
uniform sampler2D u_b;
out vec4 fragColor;
void main() { fragColor = vec4(texture(u_a, vec2(0.5, 0.5)).r, texture(u_b, vec2(0.5, 0.5)).r, 0.0, 0.0); }
)GLSL");
    ASSERT_NE(program, nullptr);
    // The texture has two texels, 1 and 3, and both lookups fall on the border between them at x =
    // 0.5. Linear filtering gives (1 + 3) / 2 = 2. Nearest may pick either texel there, so the
    // test accepts 1 or 3 but not the average.
    TypedImage<float> values(ImageDescriptor(Float, 2, 1));
    values.setValue(1.0f, 0, 0);
    values.setValue(3.0f, 1, 0);
    GlImage image(values);
    GL::Sampler linear(GL_LINEAR, GL_LINEAR);
    ASSERT_TRUE(program->enable());
    // The same texture is bound twice with different filtering, which works because a sampler
    // object belongs to the texture unit and not to the texture.
    EXPECT_TRUE(program->setArgument("u_a", image, linear));
    EXPECT_TRUE(program->setArgument("u_b", &image));
    Eigen::Vector4f value = runOnce(*program);
    EXPECT_FLOAT_EQ(value[0], 2.0f);
    EXPECT_TRUE(value[1] == 1.0f || value[1] == 3.0f);

    GL::Functions* f = GL::Context::functions();
    GLint bound = 0;
    // A binding query reports on the active unit, so unit 1 is selected before reading. It holds
    // the image because two image arguments were set.
    f->glActiveTexture(GL_TEXTURE1);
    f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(GLuint(bound), image.id());
    program->unbindImages(true);
    f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    // The active unit is context state that outlives this test, so unit 0 is selected again.
    f->glActiveTexture(GL_TEXTURE0);
    program->disable();
}

namespace {

// Supplies a GLSL function for splicing into a program under the define TEST_INCLUDE. Its result
// has two parts: m_value is written into the text as a constant, while u_includeValue is a uniform
// set at run time. Another m_value therefore means another text, which needs compiling; another
// uniform value does not.
class TestInclude : public GL::AbstractInclude {
public:
    explicit TestInclude(float value) : m_value(value) {}
    std::string defineName() const override { return "TEST_INCLUDE"; }
    std::string source() const override {
        return "uniform float u_includeValue;\nfloat includeValue() { return u_includeValue + " +
               std::to_string(m_value) + "; }\n";
    }
    void setIncludeArguments(Program& program) const override { program.setArgument("u_includeValue", 1.0f); }

private:
    float m_value;
};

}  // namespace

TEST_F(ProgramTest, AbstractIncludesAreAddedAndRemovedByName) {
    auto program = ImageProgram::fromSource(R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
#ifdef TEST_INCLUDE
    fragColor = vec4(includeValue());
#else
    fragColor = vec4(-1.0);
#endif
}
)GLSL");
    ASSERT_NE(program, nullptr);
    auto include = std::make_shared<TestInclude>(2.0f);
    // The include brings its define along, which switches the shader to the branch that calls
    // includeValue.
    ASSERT_TRUE(program->addAbstractIncludeDefinition(include, Program::CompileAtFirstUse));
    EXPECT_TRUE(program->hasAbstractIncludeDefinition("TEST_INCLUDE"));
    ASSERT_TRUE(program->enable());
    // Uniforms declared by the include are set by the include, and not by adding it; without this
    // call the sum would lack the 1. The result is 1 + 2 = 3.
    include->setIncludeArguments(*program);
    EXPECT_EQ(runOnce(*program)[0], 3.0f);
    unsigned const compiled = program->id();
    EXPECT_TRUE(program->addAbstractIncludeDefinition(include, 1));  // same text: no recompilation
    EXPECT_TRUE(program->isValid());
    // A recompilation would be expected to show as a new program name or an invalid state; neither
    // may appear.
    EXPECT_EQ(program->id(), compiled);
    program->disable();

    EXPECT_TRUE(program->removeAbstractIncludeDefinition("TEST_INCLUDE", 1));
    EXPECT_FALSE(program->hasAbstractIncludeDefinition("TEST_INCLUDE"));
    // With the define gone the shader falls back to its other branch, which writes -1 and no
    // longer needs includeValue.
    EXPECT_EQ(runOnce(*program)[0], -1.0f);
    EXPECT_TRUE(program->removeAbstractIncludeDefinition("TEST_INCLUDE", 1));  // absent: nothing to do
    EXPECT_TRUE(program->isValid());
}

namespace {

// Serves one shader under a bare name. Since contains compares with "White.frag" alone, the
// repository name in a path such as "GlTestRepo/White.frag" has to be split off before the lookup
// gets here. An unknown name gives nullopt.
class TestRepository : public Resource::Repository {
public:
    std::string name() const override { return "GlTestRepo"; }
    bool contains(std::string_view const& name) const override { return name == "White.frag"; }
    std::optional<ByteBuffer> query(std::string_view const& name) const override {
        if (!contains(name)) return std::nullopt;
        return ByteBuffer(ByteBufferView(std::string_view("in vec3 v_texCoord;\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n")));
    }
};

}  // namespace

TEST_F(ProgramTest, ImageProgramSourcesComeFromRegisteredRepositories) {
    TestRepository repository;
    Resource::addRepository(&repository);
    ImageProgram byPath("GlTestRepo/White.frag");
    ImageProgram byBareName("White.frag");
    // The repository is registered by address and lives on this stack, so it must be removed
    // before the test ends. The checks follow the removal on purpose: a program keeps working
    // after the repository it came from has gone.
    Resource::removeRepository(&repository);
    EXPECT_TRUE(byPath.isValid());
    EXPECT_TRUE(byBareName.isValid());
    EXPECT_EQ(runOnce(byPath), Eigen::Vector4f::Ones());
}
