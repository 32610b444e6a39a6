#pragma once

namespace Kalvenor::GL {

class Texture;

/// Binds a texture to its target on the active texture unit for the lifetime of the object and then
/// puts the previous binding back, so uploads and downloads leave the bindings of views and programs
/// untouched.
class TextureBinding {
public:
    explicit TextureBinding(Texture const& texture);
    ~TextureBinding();
    TextureBinding(TextureBinding const&) = delete;
    TextureBinding& operator=(TextureBinding const&) = delete;

private:
    unsigned m_target = 0;
    int m_previous = 0;
};

}  // namespace Kalvenor::GL
