#pragma once

// The start of the benchmarks that draw: they need the shared OpenGL context, which lives as long as
// the Qt GUI application that the program's main keeps.
#include <cstdio>

#include "host/gl/context/Context.h"

namespace Kalvenor::Bench {

/// True when the shared OpenGL context exists (created on first use); otherwise false, with the
/// reason on stderr.
inline bool haveGlContext() {
    if (GL::Context::global()) return true;
    std::fprintf(stderr, "No OpenGL context: %s\n", GL::Context::lastError().c_str());
    return false;
}

}  // namespace Kalvenor::Bench
