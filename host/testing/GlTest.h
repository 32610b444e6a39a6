#pragma once

#include "host/testing/GlTestEnvironment.h"

#include <gtest/gtest.h>

namespace Kalvenor {

/// Fixture of every test that needs OpenGL: fails the test when there is no context, and checks
/// that the test left no GL error behind.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace Kalvenor
