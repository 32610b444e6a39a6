/*
 * Checks the rules around the one global context: it belongs to the thread the tests run on, can
 * be released and made current again there, and is the context in which local names are created.
 * The tests share it, so one that releases it must make it current again.
 */
#include "host/gl/context/Context.h"
#include "host/gl/context/ContextLocalName.h"
#include "host/testing/GlTest.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <thread>

using namespace Kalvenor;

using ContextTest = GlTest;

TEST_F(ContextTest, GlobalContextIsCoreProfileOfAtLeast33AndCurrent) {
    GL::Context* context = GL::Context::global();
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context, GL::Context::global());
    EXPECT_TRUE(context->isCurrent());
    EXPECT_TRUE(context->isOwnerThread());
    QSurfaceFormat format = context->qContext()->format();
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 33) << context->versionString();
    EXPECT_NE(GL::Context::functions(), nullptr);
}

TEST_F(ContextTest, OtherThreadsDoNotOwnTheContextAndGetNoLoader) {
    GL::Context* context = GL::Context::global();
    // The start values are the opposite of what is expected, so the checks fail if the worker did
    // not write them.
    bool owner = true;
    bool madeCurrent = true;
    GL::Functions* loader = reinterpret_cast<GL::Functions*>(1);
    std::thread worker([&] {
        owner = context->isOwnerThread();
        madeCurrent = context->makeCurrent();
        loader = GL::Context::functions();
    });
    // Joining first makes the worker's writes visible to the checks.
    worker.join();
    EXPECT_FALSE(owner);
    EXPECT_FALSE(madeCurrent);
    EXPECT_EQ(loader, nullptr);
    EXPECT_TRUE(context->isCurrent());
}

TEST_F(ContextTest, MakeCurrentRestoresTheContextAfterDoneCurrent) {
    GL::Context* context = GL::Context::global();
    context->doneCurrent();
    EXPECT_FALSE(context->isCurrent());
    EXPECT_EQ(GL::Context::currentQContext(), nullptr);
    EXPECT_TRUE(context->makeCurrent());
    EXPECT_TRUE(context->isCurrent());
}

TEST_F(ContextTest, ContextLocalNamesAreCreatedOncePerContext) {
    GL::ContextLocalName framebuffer(GL::ContextLocalName::Kind::Framebuffer);
    // Looking up creates nothing: find() gives 0 until get() has made the name.
    EXPECT_EQ(framebuffer.find(), 0u);
    unsigned name = framebuffer.get();
    EXPECT_NE(name, 0u);
    EXPECT_EQ(framebuffer.get(), name);
    EXPECT_EQ(framebuffer.find(), name);
}
