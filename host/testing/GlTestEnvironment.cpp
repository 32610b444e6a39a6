/*
 * Fetches the global GL context and makes it current, turning a failure of either step into an
 * assertion result with its own message.
 */
#include "host/testing/GlTestEnvironment.h"

#include "host/gl/context/Context.h"

#include <cstdlib>

namespace Kalvenor {

::testing::AssertionResult GlTestEnvironment::require() {
    GL::Context* context = GL::Context::global();
    if (!context) {
        // getenv returns null for an unset variable, which the message shows as <unset>, distinct
        // from an empty value.
        char const* display = std::getenv("DISPLAY");
        return ::testing::AssertionFailure()
               << "No OpenGL 3.3 core context could be created (" << GL::Context::lastError()
               << "; DISPLAY=" << (display ? display : "<unset>")
               << "). GL tests need a display: run them under `xvfb-run -a`.";
    }
    // Repeated on every call, since a context that already exists need not be current.
    if (!context->makeCurrent()) return ::testing::AssertionFailure() << "The GL context cannot be made current.";
    return ::testing::AssertionSuccess();
}

void GlTestEnvironment::SetUp() {
    ASSERT_TRUE(require());
}

}  // namespace Kalvenor
