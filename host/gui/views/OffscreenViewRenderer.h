#pragma once

#include <Eigen/Core>
#include <QImage>
#include <memory>

#include "host/gl/state/Framebuffer.h"

namespace Kalvenor {

class GlImage;
class GlView;

/// Renders a `GlView` with the host's one GL context into a colour texture (with a depth buffer)
/// and reads it back as an image, so that views need no GL context of their own (and work on any
/// window platform).
class OffscreenViewRenderer {
public:
    OffscreenViewRenderer();
    ~OffscreenViewRenderer();
    OffscreenViewRenderer(OffscreenViewRenderer const&) = delete;
    OffscreenViewRenderer& operator=(OffscreenViewRenderer const&) = delete;

    /// The view drawn at `width` x `height` device pixels (its viewport is set to that size), opaque
    /// (alpha 255 everywhere); a null image, with a log line once, when there is no GL context or
    /// the render target fails.
    QImage render(GlView& view, int width, int height);

private:
    /// (Re)creates the depth buffer for the colour texture's size; false when it cannot be made.
    bool ensureDepthBuffer(int width, int height);
    void releaseDepthBuffer();

    std::unique_ptr<GlImage> m_color;
    /// A depth renderbuffer of the colour texture's size, so that surfaces hide what lies behind
    /// them; 0 before the first render.
    unsigned m_depth = 0;
    Eigen::Vector2i m_depthSize = Eigen::Vector2i::Zero();
    GL::Framebuffer m_framebuffer;
};

}  // namespace Kalvenor
