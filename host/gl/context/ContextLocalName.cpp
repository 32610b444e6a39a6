/*
 * Resolves a framebuffer or vertex array name by comparing the context of each stored entry with
 * the one current on the calling thread. get() asks find() first and generates a name only when
 * that returns 0, so repeated calls in one context give the same name. Nothing here makes a
 * context current, so that has to happen before get() and before destruction.
 */
#include "host/gl/context/ContextLocalName.h"

#include "host/gl/context/Context.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>

namespace Kalvenor::GL {

ContextLocalName::ContextLocalName(Kind kind) : m_kind(kind) {}

ContextLocalName::~ContextLocalName() {
    QOpenGLContext* current = Context::currentQContext();
    if (!current) return;
    for (Entry const& entry : m_entries) {
        if (entry.context != current || entry.name == 0) continue;
        Functions* f = Context::functions();
        if (!f) return;
        if (m_kind == Kind::Framebuffer) f->glDeleteFramebuffers(1, &entry.name);
        else f->glDeleteVertexArrays(1, &entry.name);
    }
}

unsigned ContextLocalName::find() const {
    QOpenGLContext* current = Context::currentQContext();
    if (!current) return 0;
    // The QPointer turns null when its context is destroyed, so a new context at the same address
    // cannot match a stale entry.
    for (Entry const& entry : m_entries)
        if (entry.context == current) return entry.name;
    return 0;
}

unsigned ContextLocalName::get() {
    if (unsigned const existing = find()) return existing;
    Functions* f = Context::functions();
    if (!f) return 0;
    // Drop entries of destroyed contexts; their names went with them.
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](Entry const& e) { return e.context.isNull(); }),
                    m_entries.end());
    Entry entry;
    entry.context = Context::currentQContext();
    if (m_kind == Kind::Framebuffer) f->glGenFramebuffers(1, &entry.name);
    else f->glGenVertexArrays(1, &entry.name);
    m_entries.push_back(entry);
    return entry.name;
}

}  // namespace Kalvenor::GL
