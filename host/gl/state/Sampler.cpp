/*
 * Keeps sampler parameters in members and hands them to GL only while binding. The setters just
 * store values and mark them dirty, so they work without a context; bind() creates the object,
 * uploads what is pending and attaches it to the unit.
 */
#include "host/gl/state/Sampler.h"

#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

Sampler::Sampler(int minFilter, int magFilter) : m_minFilter(minFilter), m_magFilter(magFilter) {}

Sampler::~Sampler() {
    if (m_id != 0 && Context::currentQContext()) {
        if (Functions* f = Context::functions()) f->glDeleteSamplers(1, &m_id);
    }
}

void Sampler::setFiltering(int minFilter, int magFilter) {
    m_minFilter = minFilter;
    m_magFilter = magFilter;
    m_dirty = true;
}

void Sampler::setWrap(int wrap) {
    m_wrap = wrap;
    m_dirty = true;
}

void Sampler::setBorderColor(Eigen::Vector4f const& color) {
    m_borderColor = color;
    m_dirty = true;
}

bool Sampler::bind(int unit) {
    if (!Context::currentQContext()) return false;
    Functions* f = Context::functions();
    if (!f) return false;
    if (m_id == 0) f->glGenSamplers(1, &m_id);
    // m_dirty starts out true, so a newly generated sampler gets its parameters even if no setter
    // ran; later binds skip the six calls until one does.
    if (m_dirty) {
        f->glSamplerParameteri(m_id, GL_TEXTURE_MIN_FILTER, m_minFilter);
        f->glSamplerParameteri(m_id, GL_TEXTURE_MAG_FILTER, m_magFilter);
        f->glSamplerParameteri(m_id, GL_TEXTURE_WRAP_S, m_wrap);
        f->glSamplerParameteri(m_id, GL_TEXTURE_WRAP_T, m_wrap);
        f->glSamplerParameteri(m_id, GL_TEXTURE_WRAP_R, m_wrap);
        f->glSamplerParameterfv(m_id, GL_TEXTURE_BORDER_COLOR, m_borderColor.data());
        m_dirty = false;
    }
    f->glBindSampler(GLuint(unit), m_id);
    return true;
}

}  // namespace Kalvenor::GL
