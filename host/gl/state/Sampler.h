#pragma once

#include <Eigen/Core>

namespace Kalvenor::GL {

/// A sampler object: how a shader reads a texture bound with it (filtering, wrapping, border
/// colour), independent of the texture's own parameters.
///
/// The GL object is created at the first `bind` (so samplers can be members of objects built
/// without a context) and gets the stored parameters whenever they changed. Values are GL
/// enumerants: filtering 9728 nearest, 9729 linear; wrapping 33071 clamp to edge, 33069 clamp to
/// border. Default: nearest filtering, clamp to edge.
class Sampler {
public:
    Sampler() = default;
    Sampler(int minFilter, int magFilter);
    ~Sampler();
    Sampler(Sampler const&) = delete;
    Sampler& operator=(Sampler const&) = delete;

    void setFiltering(int minFilter, int magFilter);
    /// The same wrapping along s, t and r.
    void setWrap(int wrap);
    void setBorderColor(Eigen::Vector4f const& color);

    int minFilter() const { return m_minFilter; }
    int magFilter() const { return m_magFilter; }
    int wrap() const { return m_wrap; }
    Eigen::Vector4f const& borderColor() const { return m_borderColor; }

    /// Binds the sampler to a texture unit (0-based), creating it when needed; false without context.
    bool bind(int unit);
    /// The GL name; 0 before the first bind.
    unsigned id() const { return m_id; }

private:
    unsigned m_id = 0;
    bool m_dirty = true;
    int m_minFilter = 0x2600;  // GL_NEAREST
    int m_magFilter = 0x2600;
    int m_wrap = 0x812F;       // GL_CLAMP_TO_EDGE
    Eigen::Vector4f m_borderColor = Eigen::Vector4f::Zero();
};

}  // namespace Kalvenor::GL
