#include "host/gl/context/Context.h"

#include <dlfcn.h>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QPointer>
#include <QSurfaceFormat>
#include <QThread>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/gl/context/ContextRoom.h"
#include "host/gl/image/GlImageGpuBackend.h"
#include "host/gl/program/ShaderRepository.h"

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";

struct GlobalState {
    std::unique_ptr<Context> context;
    bool attempted = false;
    std::string error;
};

// Texture names released off the owner thread, deleted there later.
struct DeletionQueue {
    std::mutex mutex;
    std::vector<unsigned> textures;
};

DeletionQueue& deletionQueue() {
    static DeletionQueue queue;
    return queue;
}

GlobalState& globalState() {
    static GlobalState state;
    return state;
}

// The context must go before the application object: its surface belongs to the platform
// integration, which the application tears down.
void destroyGlobalContext() {
    GlobalState& state = globalState();
    GlImageGpuBackend::uninstall();
    if (state.context && state.context->makeCurrent()) Context::deleteQueuedTextures();
    state.context.reset();
    std::lock_guard<std::mutex> lock(deletionQueue().mutex);
    deletionQueue().textures.clear();
}

// Keeps the OpenGL drivers that the context loaded ("..._dri.so") loaded until the process ends. Mesa
// unloads its driver when the display closes, before exit; LeakSanitizer, which checks at exit,
// could then no longer tell which library the driver's own allocations came from.
void keepDriversLoaded() {
    // One more reference to each, never released; nothing new is loaded.
    for (std::string const& driver : ContextRoom::loadedDrivers())
        dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

// Loader cache for the last context seen; the QPointer notices a destroyed context, so a new
// context at the same address is never served stale entry points.
struct LoaderCache {
    QPointer<QOpenGLContext> context;
    Functions* functions = nullptr;
};

}  // namespace

Context::~Context() {
    if (m_context && m_surface && QThread::currentThread() == m_owner) m_context->doneCurrent();
    m_context.reset();
    m_surface.reset();
}

Context* Context::global() {
    GlobalState& state = globalState();
    if (state.context || state.attempted) return state.context.get();
    state.attempted = true;
    std::unique_ptr<Context> context(new Context());
    bool const created = context->create(state.error);
    // Also a context refused after its driver loaded (short of rendering threads) leaves the driver's
    // allocations behind.
    keepDriversLoaded();
    if (!created) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot create the OpenGL context: " + state.error);
        return nullptr;
    }
    state.context = std::move(context);
    qAddPostRoutine(destroyGlobalContext);
    // The layer's services start with the context: its shader sources and the GPU copies of images.
    ShaderRepository::instance();
    GlImageGpuBackend::install();
    return state.context.get();
}

bool Context::hasGlobal() {
    return globalState().context != nullptr;
}

std::string Context::lastError() {
    return globalState().error;
}

bool Context::create(std::string& error) {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        error = "no QGuiApplication exists";
        return false;
    }
    if (QThread::currentThread() != app->thread()) {
        error = "the context must be created on the GUI thread";
        return false;
    }
    // A driver that runs out of room while it loads ends the process; the room is checked first.
    if (!ContextRoom::reserve(error)) return false;
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);

    m_surface = std::make_unique<QOffscreenSurface>();
    m_surface->setFormat(format);
    m_surface->create();
    if (!m_surface->isValid()) {
        error = "the offscreen surface is not valid on the Qt platform '" +
                QGuiApplication::platformName().toStdString() + "' (no display, or no OpenGL there)";
        return false;
    }
    m_context = std::make_unique<QOpenGLContext>();
    m_context->setFormat(format);
    if (!m_context->create()) {
        error = "QOpenGLContext::create failed";
        return false;
    }
    QSurfaceFormat const actual = m_context->format();
    if (actual.renderableType() != QSurfaceFormat::OpenGL ||
        qMakePair(actual.majorVersion(), actual.minorVersion()) < qMakePair(3, 3)) {
        error = "OpenGL 3.3 is not available (got " + std::to_string(actual.majorVersion()) + "." +
                std::to_string(actual.minorVersion()) + ")";
        return false;
    }
    m_owner = QThread::currentThread();
    if (!m_context->makeCurrent(m_surface.get())) {
        error = "the context cannot be made current";
        return false;
    }
    if (!functions()) {
        error = "the OpenGL 3.3 core entry points cannot be loaded";
        return false;
    }
    // Nothing has been drawn yet: a driver that would wait for ever at its first drawing is refused
    // now.
    auto const* renderer = reinterpret_cast<char const*>(functions()->glGetString(GL_RENDERER));
    return ContextRoom::checkRenderingThreads(renderer ? renderer : "", error);
}

bool Context::makeCurrent() {
    if (!isOwnerThread()) {
        KALVENOR_LOG(Log::Error, kCategory, "makeCurrent() called off the thread that owns the GL context");
        return false;
    }
    if (isCurrent()) return true;
    if (!m_context->makeCurrent(m_surface.get())) {
        KALVENOR_LOG(Log::Error, kCategory, "The GL context cannot be made current");
        return false;
    }
    deleteQueuedTextures();
    return true;
}

void Context::doneCurrent() {
    if (isOwnerThread() && isCurrent()) m_context->doneCurrent();
}

bool Context::isCurrent() const {
    return m_context && QOpenGLContext::currentContext() == m_context.get();
}

bool Context::isOwnerThread() const {
    return QThread::currentThread() == m_owner;
}

void Context::assertOwnerThread() const {
    if (isOwnerThread()) return;
    KALVENOR_LOG(Log::Error, kCategory, "GL work called off the thread that owns the GL context");
#ifndef NDEBUG
    std::abort();
#endif
}

QOpenGLContext* Context::qContext() const {
    return m_context.get();
}

std::string Context::versionString() const {
    QSurfaceFormat const format = m_context->format();
    return std::to_string(format.majorVersion()) + "." + std::to_string(format.minorVersion());
}

void Context::deleteTexture(unsigned name) {
    if (name == 0) return;
    if (QOpenGLContext::currentContext()) {
        if (Functions* f = functions()) {
            f->glDeleteTextures(1, &name);
            return;
        }
    }
    {
        std::lock_guard<std::mutex> lock(deletionQueue().mutex);
        deletionQueue().textures.push_back(name);
    }
    // Drained on the GUI thread's next event loop turn, or at the next makeCurrent.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [] {
                if (Context* context = hasGlobal() ? global() : nullptr; context && context->makeCurrent())
                    deleteQueuedTextures();
            },
            Qt::QueuedConnection);
}

void Context::deleteQueuedTextures() {
    std::vector<unsigned> names;
    {
        std::lock_guard<std::mutex> lock(deletionQueue().mutex);
        names.swap(deletionQueue().textures);
    }
    if (names.empty()) return;
    if (Functions* f = functions()) f->glDeleteTextures(GLsizei(names.size()), names.data());
}

QOpenGLContext* Context::currentQContext() {
    return QOpenGLContext::currentContext();
}

Functions* Context::functions() {
    QOpenGLContext* current = QOpenGLContext::currentContext();
    if (!current) {
        KALVENOR_LOG(Log::Error, kCategory, "No GL context is current on this thread");
        return nullptr;
    }
    thread_local LoaderCache cache;
    if (cache.context != current || !cache.functions) {
        auto* loaded = current->versionFunctions<Functions>();
        if (!loaded || !loaded->initializeOpenGLFunctions()) {
            KALVENOR_LOG(Log::Error, kCategory, "The current GL context does not offer OpenGL 3.3 core");
            return nullptr;
        }
        cache.context = current;
        cache.functions = loaded;
    }
    return cache.functions;
}

}  // namespace Kalvenor::GL
