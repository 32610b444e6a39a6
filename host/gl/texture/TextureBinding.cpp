/*
 * Swaps a texture in on its target and puts the earlier binding back at scope end.
 */
#include "host/gl/texture/TextureBinding.h"

#include "host/gl/context/Context.h"
#include "host/gl/texture/Texture.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

TextureBinding::TextureBinding(Texture const& texture) : m_target(texture.target()) {
    Functions* f = Context::functions();
    if (!f || m_target == 0) {
        m_target = 0;
        return;
    }
    f->glGetIntegerv(m_target == GL_TEXTURE_3D ? GL_TEXTURE_BINDING_3D : GL_TEXTURE_BINDING_2D, &m_previous);
    f->glBindTexture(m_target, texture.id());
}

TextureBinding::~TextureBinding() {
    if (m_target == 0) return;
    // Restores on the unit active now, so that must be the unit active at construction.
    if (Functions* f = Context::functions()) f->glBindTexture(m_target, GLuint(m_previous));
}

}  // namespace Kalvenor::GL
