#pragma once

#include "host/gl/state/StateGuard.h"

namespace Kalvenor::GL {

/// Blending switched on with a preset for the lifetime of the object; the previous blend state
/// comes back when it ends. Preset 1: source factor GL_SRC_ALPHA, destination factor
/// GL_ONE_MINUS_SRC_ALPHA (alpha blending over what was drawn before).
class Blending {
public:
    enum Preset { AlphaBlending = 1 };

    /// An unknown preset logs at level 4 in "GL" and leaves blending as it was.
    explicit Blending(int preset = AlphaBlending);
    ~Blending();
    Blending(Blending const&) = delete;
    Blending& operator=(Blending const&) = delete;

private:
    StateGuard m_guard;
};

}  // namespace Kalvenor::GL
