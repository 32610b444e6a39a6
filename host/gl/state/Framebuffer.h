#pragma once

#include "host/gl/context/ContextLocalName.h"
#include "host/gl/state/StateGuard.h"

namespace Kalvenor::GL {

class Texture;

/// A framebuffer object through which programs and filters render into textures.
///
/// `bind` remembers the draw and read bindings it replaces and `unbind` restores them, so a
/// framebuffer bound inside a view's paint hands the view its own framebuffer back. A framebuffer is
/// a per-context object: each context that binds it gets its own name.
class Framebuffer {
public:
    Framebuffer();
    ~Framebuffer();
    Framebuffer(Framebuffer const&) = delete;
    Framebuffer& operator=(Framebuffer const&) = delete;

    /// Binds this framebuffer for drawing and reading; false without a current context.
    bool bind();
    /// Restores the bindings that `bind` replaced (the default framebuffer when it was never bound).
    void unbind();
    /// Whether this framebuffer is the current draw framebuffer of the current context.
    bool isBound() const;
    /// Binds and returns a guard that restores the previous bindings when it ends.
    StateGuard guardedBind();

    /// Attaches one layer (slice) of a texture as colour attachment 0 of the bound framebuffer; layer
    /// 0 for two-dimensional textures. False, with a log line, when the result cannot be rendered into.
    bool attachColor(Texture const& texture, int layer);
    /// Removes colour attachment 0 of the bound framebuffer.
    void detachColor();

    /// The name in the current context (created when missing); 0 without a context.
    unsigned id();

    /// A framebuffer for the layer's own short jobs (clears, copies, downloads); each job binds it
    /// under a guard and detaches what it attached.
    static Framebuffer& scratch();

private:
    ContextLocalName m_name;
    int m_previousDraw = 0;
    int m_previousRead = 0;
};

}  // namespace Kalvenor::GL
