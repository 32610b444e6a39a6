/*
 * Gives shader tests a GL context on which they build programs from expression trees and read
 * uniforms back. compiles() turns a tree into fragment source and hands it to program(), which
 * links it with the shared vertex shader. That shader supplies exprTexCoord, the input the
 * generated fragment code samples its textures at.
 */
#pragma once

#include "host/core/log/Log.h"
#include "host/exprgl/ExprShaderSource.h"
#include "host/exprgl/GlExprInterface.h"
#include "host/gl/context/Context.h"
#include "host/gl/program/Program.h"
#include "host/testing/GlTest.h"
#include "tests/imagemath/ImageMathFixtures.h"

#include <QOpenGLFunctions_3_3_Core>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <type_traits>

namespace Kalvenor::ImageMath::testing {

/// Draws a full-screen quad whose texture coordinates cover [0, 1] in x and y.
inline constexpr char const* vertexShader =
    "#version 330 core\n"
    "layout(location = 0) in vec3 position;\n"
    "out vec3 exprTexCoord;\n"
    "void main() {\n"
    "    exprTexCoord = vec3(position.xy * 0.5 + 0.5, 0.5);\n"
    "    gl_Position = vec4(position, 1.0);\n"
    "}\n";

/// Compiles the fragment shaders of expressions on the test's GL context.
class ShaderCompile : public GlTest {
protected:
    // A logged error fails the test along with the source, but the check is not fatal and the
    // program is returned anyway. Callers still have to test it for null and isValid().
    std::unique_ptr<GL::Program> program(std::string const& fragment) {
        Log::ScopedCapture capture;
        auto compiled = GL::Program::createFromSources(vertexShader, fragment);
        EXPECT_FALSE(capture.contains("", Log::Error)) << fragment;
        return compiled;
    }

    ::testing::AssertionResult compiles(internal::GlExprInterface const& root) {
        // The result is returned and not asserted here, so that a failure is reported at the
        // calling test's line together with the generated source.
        std::string const fragment = internal::ExprShaderSource::fragmentShader(root);
        auto compiled = program(fragment);
        if (compiled && compiled->isValid()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "does not compile:\n" << fragment;
    }

    /// The value of a float or int uniform of the program.
    template <typename T>
    T uniform(GL::Program const& p, char const* name) {
        GL::Functions* f = GL::Context::functions();
        int const location = f->glGetUniformLocation(p.id(), name);
        EXPECT_GE(location, 0) << name;
        T value = T(-1);
        // GL reports location -1 for a name the linked program has no active uniform for, which
        // includes uniforms the linker dropped as unused. The caller then gets -1.
        if (location < 0) return value;
        // Anything but int takes the float query, which needs a float pointer, so no other T
        // compiles.
        if constexpr (std::is_same_v<T, int>)
            f->glGetUniformiv(p.id(), location, &value);
        else
            f->glGetUniformfv(p.id(), location, &value);
        return value;
    }

    template <typename T>
    void expectLeafOfTypeCompiles() {
        auto image = typedImage<T>(4, 3, 1, 1);
        Array<TypedImage<T>, T> const leaf(*image);
        EXPECT_TRUE(compiles(leaf * Scalar<double>(2.0)));
    }
};

}  // namespace Kalvenor::ImageMath::testing
