#pragma once

#include <QPointer>

#include <vector>

class QOpenGLContext;

namespace Kalvenor::GL {

/// The name of a GL container object (framebuffer or vertex array), which OpenGL does not share
/// between contexts: one name per context that used it, created on first use in that context.
///
/// Names of contexts that are no longer current when this object dies are left to their context
/// (they go with it); the name of the current context is deleted.
class ContextLocalName {
public:
    enum class Kind { Framebuffer, VertexArray };

    explicit ContextLocalName(Kind kind);
    ~ContextLocalName();
    ContextLocalName(ContextLocalName const&) = delete;
    ContextLocalName& operator=(ContextLocalName const&) = delete;

    /// The name for the current context, created when missing; 0 without a current context.
    unsigned get();
    /// The name for the current context when one was created, else 0; creates nothing.
    unsigned find() const;

private:
    struct Entry {
        QPointer<QOpenGLContext> context;
        unsigned name = 0;
    };
    Kind m_kind;
    std::vector<Entry> m_entries;
};

}  // namespace Kalvenor::GL
