#pragma once

#include <memory>
#include <string>

class QOpenGLContext;
class QOffscreenSurface;
class QOpenGLFunctions_3_3_Core;
class QThread;

namespace Kalvenor::GL {

/// The loader of the OpenGL entry points this layer uses; every GL object is created through it.
using Functions = QOpenGLFunctions_3_3_Core;

/// The host's OpenGL context: one `QOpenGLContext` (OpenGL 3.3 core or later) with a
/// `QOffscreenSurface` for compute work, created on and owned by the GUI thread. View contexts share
/// their objects with it, so textures, buffers, samplers and programs created here are usable in
/// every view; framebuffers and vertex arrays are per context (see `ContextLocalName`).
///
/// GL objects are created, used and destroyed only on the owner thread, with a context current.
/// The global context is destroyed when the application object goes away.
class Context {
public:
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    /// The process-wide context, created (and made current) by the first call on the GUI thread.
    /// Null when it cannot be made (no display, no OpenGL 3.3 core, not the GUI thread, no
    /// application object, or too little room for the driver under the process's memory limits,
    /// checked before it loads: `ContextRoom`); the reason is logged once at level 4 in "GL" and
    /// kept in `lastError()`.
    static Context* global();
    /// Whether the global context exists, without trying to create it.
    static bool hasGlobal();
    /// Why the last attempt to create the global context failed; empty when it did not fail.
    static std::string lastError();

    /// Makes this context current on its offscreen surface. False (logged) off the owner thread.
    bool makeCurrent();
    void doneCurrent();
    /// Whether this context is the current one of the calling thread.
    bool isCurrent() const;

    /// Whether the calling thread owns the context (the GUI thread).
    bool isOwnerThread() const;
    /// Logs at level 4 in "GL" when called off the owner thread; debug builds then abort.
    void assertOwnerThread() const;

    QOpenGLContext* qContext() const;
    /// "major.minor" of the created context.
    std::string versionString() const;

    /// The function loader of the calling thread's current context, initialised on first use;
    /// null (logged at level 4 in "GL") when no context is current.
    static Functions* functions();
    /// The current context of the calling thread, or null; never logs.
    static QOpenGLContext* currentQContext();

    /// Deletes a texture name: at once when a context is current on the calling thread, otherwise
    /// later on the owner thread (textures of shared images may be released on any thread). Safe to
    /// call from any thread; names still queued when the context goes away go with it.
    static void deleteTexture(unsigned name);
    /// Deletes the queued texture names; owner thread only, with a context current.
    static void deleteQueuedTextures();

private:
    Context() = default;
    bool create(std::string& error);

    std::unique_ptr<QOffscreenSurface> m_surface;
    std::unique_ptr<QOpenGLContext> m_context;
    QThread* m_owner = nullptr;
};

}  // namespace Kalvenor::GL
