#pragma once

#include <array>

namespace Kalvenor::GL {

/// Saves parts of the GL state of the current context and restores them when it ends, so that a
/// draw or compute leaves the state as it found it.
///
/// Flag values (the numbers callers pass): 1 viewport and scissor, 2 framebuffer bindings,
/// 4 blend state, 8 depth state (12 = blend and depth), 16 current program, vertex array and
/// array buffer, 32 rasterisation (face culling, dithering, colour mask), 64 pixel store alignment.
/// Without a current context nothing is saved and nothing is restored.
class StateGuard {
public:
    enum Flag : int {
        Viewport = 1,
        Framebuffer = 2,
        Blend = 4,
        Depth = 8,
        Program = 16,
        Raster = 32,
        PixelStore = 64,
        All = 127,
    };

    explicit StateGuard(int flags);
    ~StateGuard();
    StateGuard(StateGuard&& other) noexcept;
    StateGuard(StateGuard const&) = delete;
    StateGuard& operator=(StateGuard const&) = delete;
    StateGuard& operator=(StateGuard&&) = delete;

    int flags() const { return m_flags; }
    /// Restores now; the destructor then does nothing.
    void restore();

private:
    // Everything that was saved; plain values, so a moved-from guard can hand them over.
    struct Saved {
        std::array<int, 4> viewport{};
        std::array<int, 4> scissorBox{};
        bool scissorTest = false;
        int drawFramebuffer = 0;
        int readFramebuffer = 0;
        bool blend = false;
        std::array<int, 4> blendFunc{};   // src rgb, dst rgb, src alpha, dst alpha
        std::array<int, 2> blendEquation{};
        std::array<float, 4> blendColor{};
        bool depthTest = false;
        int depthFunc = 0;
        bool depthMask = true;
        int program = 0;
        int vertexArray = 0;
        int arrayBuffer = 0;
        bool cullFace = false;
        bool dither = false;
        std::array<bool, 4> colorMask{};
        int packAlignment = 4;
        int unpackAlignment = 4;
    };
    int m_flags = 0;
    Saved m_saved;
};

}  // namespace Kalvenor::GL
