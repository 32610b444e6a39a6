#pragma once

#include <gtest/gtest.h>

namespace Kalvenor {

/// The one offscreen GL context of a test binary: created by the first GL test, made current for
/// each GL test, destroyed with the application object.
///
/// When no context can be made (no display, no OpenGL 3.3 core) every GL test fails with a message
/// that says why; a run without GL never passes silently. GL tests run under `xvfb-run -a`.
class GlTestEnvironment : public ::testing::Environment {
public:
    /// Creates the context on first use and makes it current; a failure carries the reason.
    static ::testing::AssertionResult require();

    void SetUp() override;
};

}  // namespace Kalvenor
