/*
 * Brackets each GL test: the context is made current before the body, and GL errors left behind
 * are reported after it.
 */
#include "host/testing/GlTest.h"

#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor {

void GlTest::SetUp() {
    ASSERT_TRUE(GlTestEnvironment::require());
}

void GlTest::TearDown() {
    // TearDown also runs after a failed SetUp, when there may be no context to query.
    if (!GL::Context::hasGlobal() || !GL::Context::currentQContext()) return;
    GL::Functions* f = GL::Context::functions();
    ASSERT_NE(f, nullptr);
    unsigned error = f->glGetError();
    // Only the first error is reported; the loop below drains the rest, which would otherwise show
    // up in the next test.
    EXPECT_EQ(error, 0u) << "the test left GL error 0x" << std::hex << error;
    while (error != 0) error = f->glGetError();
}

}  // namespace Kalvenor
