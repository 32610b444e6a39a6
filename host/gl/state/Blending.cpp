/*
 * Turns a preset number into GL blend calls bracketed by a StateGuard member, whose destruction
 * undoes them.
 */
#include "host/gl/state/Blending.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"

#include <QOpenGLFunctions_3_3_Core>

namespace Kalvenor::GL {

// The guard saves in the initialiser list, before the body changes anything.
Blending::Blending(int preset) : m_guard(StateGuard::Blend) {
    if (preset != AlphaBlending) {
        KALVENOR_LOG(Log::Error, "GL", "Unknown blending preset " + std::to_string(preset));
        return;
    }
    if (!Context::currentQContext()) return;
    Functions* f = Context::functions();
    f->glEnable(GL_BLEND);
    f->glBlendEquation(GL_FUNC_ADD);
    f->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

Blending::~Blending() = default;

}  // namespace Kalvenor::GL
