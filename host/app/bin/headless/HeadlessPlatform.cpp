/*
 * Lets Qt run without a display server, with OpenGL contexts made through surfaceless EGL. The
 * plug-in at the end hands Qt a HeadlessIntegration, which supplies a screen, windows, backing
 * stores and an event loop that show nothing. EGL is opened only when a context or an offscreen
 * surface is first asked for, and the contexts then share the integration's one EglDisplay. To
 * have this platform chosen, selectWhenNoDisplay must run before the Qt application object is
 * constructed, since Qt reads the environment variable there.
 */
#include "host/app/bin/headless/HeadlessPlatform.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <qpa/qplatformbackingstore.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformintegrationplugin.h>
#include <qpa/qplatformoffscreensurface.h>
#include <qpa/qplatformopenglcontext.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "host/core/log/Log.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "App.HeadlessPlatform";

// OpenGL enumerations for the queries of the created context (the GL headers are not needed).
constexpr unsigned kGlMajorVersion = 0x821B;
constexpr unsigned kGlMinorVersion = 0x821C;
constexpr unsigned kGlContextProfileMask = 0x9126;
constexpr int kGlCoreProfileBit = 0x1;

std::string eglErrorText(EGLint error) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(error));
    return hex;
}

// Matches whole names in a space-separated list. A plain substring search would also accept a name
// that is only the beginning of a longer one: "EGL_KHR_surfaceless" must not match
// "EGL_KHR_surfaceless_context". A null list, which eglQueryString returns on failure, counts as
// having no extensions.
bool hasExtension(char const* extensions, char const* name) {
    if (!extensions) return false;
    std::size_t const length = std::strlen(name);
    for (char const* found = std::strstr(extensions, name); found; found = std::strstr(found + length, name))
        if ((found == extensions || found[-1] == ' ') && (found[length] == ' ' || found[length] == '\0'))
            return true;
    return false;
}

/// The surfaceless EGL display with the config that contexts are made from. Opened at the first
/// request for OpenGL (from whichever thread asks first); a failure is logged once and kept.
class EglDisplay {
public:
    // m_display is set only after initialise succeeded, so a display that failed on the way is not
    // terminated here a second time.
    ~EglDisplay() {
        if (m_display != EGL_NO_DISPLAY) eglTerminate(m_display);
    }

    /// Whether OpenGL contexts can be made.
    bool open() {
        // A second thread arriving during the first call waits until it has finished, so the
        // m_display tested below is final. Later calls skip the attempt and return the same
        // answer.
        std::call_once(m_once, [this] {
            std::string error;
            if (!initialise(error))
                KALVENOR_LOG(Log::Error, kCategory, "Surfaceless EGL is not available: " + error);
        });
        return m_display != EGL_NO_DISPLAY;
    }

    // Both values are meaningful only after open() has returned true.
    EGLDisplay display() const { return m_display; }
    EGLConfig config() const { return m_config; }

private:
    // Works on local variables and stores them in the members as the last step, so each early
    // return leaves m_display at EGL_NO_DISPLAY, which open() reports as failure. Exits after a
    // successful eglInitialize must terminate the display themselves, because the destructor will
    // not see it.
    bool initialise(std::string& error) {
        // Client extensions are queried without a display, so this can be checked before one is
        // opened. The check has to precede the function lookup below, since eglGetProcAddress may
        // return a non-null pointer even for a function that is not supported.
        char const* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (!hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
            error = "the EGL library offers no surfaceless platform (EGL_MESA_platform_surfaceless)";
            return false;
        }
        auto const getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay) {
            error = "the EGL library has no eglGetPlatformDisplayEXT";
            return false;
        }
        EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY) {
            error = "no surfaceless EGL display (EGL error " + eglErrorText(eglGetError()) + ")";
            return false;
        }
        if (!eglInitialize(display, nullptr, nullptr)) {
            error = "eglInitialize failed (EGL error " + eglErrorText(eglGetError()) + ")";
            return false;
        }
        char const* extensions = eglQueryString(display, EGL_EXTENSIONS);
        if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
            eglTerminate(display);
            error =
                "the EGL display cannot make contexts current without a surface "
                "(EGL_KHR_surfaceless_context)";
            return false;
        }
        // Contexts draw into framebuffer objects only, so any OpenGL config will do; without one,
        // a context without config.
        EGLint const wanted[] = {EGL_SURFACE_TYPE,
                                 EGL_PBUFFER_BIT,
                                 EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,
                                 EGL_RED_SIZE,
                                 8,
                                 EGL_GREEN_SIZE,
                                 8,
                                 EGL_BLUE_SIZE,
                                 8,
                                 EGL_ALPHA_SIZE,
                                 8,
                                 EGL_NONE};
        EGLint count = 0;
        EGLConfig config = nullptr;
        // eglChooseConfig also succeeds when nothing matches, so the count has to be tested as
        // well.
        if (!eglChooseConfig(display, wanted, &config, 1, &count) || count < 1) {
            if (!hasExtension(extensions, "EGL_KHR_no_config_context")) {
                eglTerminate(display);
                error = "the EGL display has no OpenGL config";
                return false;
            }
            // This constant is a null config, the same as the initial value of m_config. Whether
            // the display is usable must therefore be judged by m_display, never by the config.
            config = EGL_NO_CONFIG_KHR;
        }
        m_display = display;
        m_config = config;
        return true;
    }

    std::once_flag m_once;
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLConfig m_config = nullptr;
};

/// An OpenGL context of the surfaceless display. It is made current without a surface, whatever
/// the Qt surface, so it has no default framebuffer.
class HeadlessGlContext : public QPlatformOpenGLContext {
public:
    // Needs an EglDisplay whose open() returned true. When creation fails the object still exists,
    // but isValid() is false and makeCurrent() refuses.
    HeadlessGlContext(EglDisplay const& egl, QSurfaceFormat const& requested, HeadlessGlContext const* share)
        : m_display(egl.display()) {
        // The bound API is per-thread state and starts as OpenGL ES. Without this call
        // eglCreateContext would try to make an ES context.
        eglBindAPI(EGL_OPENGL_API);
        // At most 9 entries are used: four for the version, two for the profile, two for debugging
        // and the terminator. New attributes must keep within the 16.
        EGLint attributes[16];
        int n = 0;
        attributes[n++] = EGL_CONTEXT_MAJOR_VERSION;
        attributes[n++] = requested.majorVersion();
        attributes[n++] = EGL_CONTEXT_MINOR_VERSION;
        attributes[n++] = requested.minorVersion();
        // Profiles exist from OpenGL 3.2 on. The pairs compare major first, then minor, so 4.1
        // gets a profile mask and 3.1 does not. A request with no profile set ends up as
        // compatibility.
        if (qMakePair(requested.majorVersion(), requested.minorVersion()) >= qMakePair(3, 2)) {
            attributes[n++] = EGL_CONTEXT_OPENGL_PROFILE_MASK;
            attributes[n++] = requested.profile() == QSurfaceFormat::CoreProfile
                                  ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT
                                  : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT;
        }
        if (requested.testOption(QSurfaceFormat::DebugContext)) {
            attributes[n++] = EGL_CONTEXT_OPENGL_DEBUG;
            attributes[n++] = EGL_TRUE;
        }
        attributes[n++] = EGL_NONE;
        m_context =
            eglCreateContext(m_display, egl.config(), share ? share->m_context : EGL_NO_CONTEXT, attributes);
        if (m_context == EGL_NO_CONTEXT) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "eglCreateContext failed for OpenGL " + std::to_string(requested.majorVersion()) +
                             "." + std::to_string(requested.minorVersion()) + " (EGL error " +
                             eglErrorText(eglGetError()) + ")");
            return;
        }
        m_sharing = share != nullptr;
        // Has to come after m_context is set, because the query makes that context current.
        m_format = actualFormat(egl.config());
    }

    ~HeadlessGlContext() override {
        if (m_context == EGL_NO_CONTEXT) return;
        // EGL only marks a context for deletion while it is current, so it is released first to
        // let the destroy call take effect at once.
        if (eglGetCurrentContext() == m_context)
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }

    QSurfaceFormat format() const override { return m_format; }
    bool isValid() const override { return m_context != EGL_NO_CONTEXT; }
    bool isSharing() const override { return m_sharing; }

    bool makeCurrent(QPlatformSurface*) override {
        // Repeated here because the API binding belongs to the thread, and Qt may use the context
        // on another thread than the one that created it.
        eglBindAPI(EGL_OPENGL_API);
        return isValid() && eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context);
    }
    void doneCurrent() override { eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }
    // With no surface there are no buffers to swap; results have to be read from framebuffer
    // objects.
    void swapBuffers(QPlatformSurface*) override {}

    QFunctionPointer getProcAddress(char const* name) override {
        return reinterpret_cast<QFunctionPointer>(eglGetProcAddress(name));
    }

private:
    /// The version and profile the driver gave, read with the context current for a moment (the
    /// caller's current context is restored), and the config's channel sizes.
    QSurfaceFormat actualFormat(EGLConfig config) const {
        QSurfaceFormat format;
        format.setRenderableType(QSurfaceFormat::OpenGL);
        if (config != EGL_NO_CONFIG_KHR) {
            EGLint size = 0;
            // Each EGL attribute is paired with the QSurfaceFormat setter that takes its value. An
            // attribute that cannot be read leaves Qt's default in place.
            for (auto [attribute, set] : {std::pair{EGL_RED_SIZE, &QSurfaceFormat::setRedBufferSize},
                                          {EGL_GREEN_SIZE, &QSurfaceFormat::setGreenBufferSize},
                                          {EGL_BLUE_SIZE, &QSurfaceFormat::setBlueBufferSize},
                                          {EGL_ALPHA_SIZE, &QSurfaceFormat::setAlphaBufferSize},
                                          {EGL_DEPTH_SIZE, &QSurfaceFormat::setDepthBufferSize},
                                          {EGL_STENCIL_SIZE, &QSurfaceFormat::setStencilBufferSize}})
                if (eglGetConfigAttrib(m_display, config, attribute, &size)) (format.*set)(size);
        }
        // Saved before the switch below, as making this context current displaces whatever the
        // calling thread was using.
        EGLDisplay const previousDisplay = eglGetCurrentDisplay();
        EGLContext const previousContext = eglGetCurrentContext();
        EGLSurface const previousDraw = eglGetCurrentSurface(EGL_DRAW);
        EGLSurface const previousRead = eglGetCurrentSurface(EGL_READ);
        // A failed switch leaves the previous context current, so nothing needs restoring; the
        // format then carries no version or profile from the driver.
        if (!eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context)) return format;
        using GetIntegerv = void (*)(unsigned, int*);
        // Fetched by name because no GL header declares it here.
        if (auto getIntegerv = reinterpret_cast<GetIntegerv>(eglGetProcAddress("glGetIntegerv"))) {
            int major = 0, minor = 0, profile = 0;
            getIntegerv(kGlMajorVersion, &major);
            getIntegerv(kGlMinorVersion, &minor);
            format.setVersion(major, minor);
            if (qMakePair(major, minor) >= qMakePair(3, 2)) {
                getIntegerv(kGlContextProfileMask, &profile);
                format.setProfile((profile & kGlCoreProfileBit) ? QSurfaceFormat::CoreProfile
                                                                : QSurfaceFormat::CompatibilityProfile);
            }
        }
        // With no previous context the saved display is EGL_NO_DISPLAY, so the release has to go
        // through m_display instead.
        if (previousContext != EGL_NO_CONTEXT)
            eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
        else
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        return format;
    }

    EGLDisplay m_display;
    EGLContext m_context = EGL_NO_CONTEXT;
    QSurfaceFormat m_format;
    bool m_sharing = false;
};

/// An offscreen surface: nothing native behind it; valid when contexts can be made.
class HeadlessOffscreenSurface : public QPlatformOffscreenSurface {
public:
    // The surface is created even when EGL is unavailable; the flag from EglDisplay::open() is how
    // Qt learns that it cannot be used.
    HeadlessOffscreenSurface(QOffscreenSurface* surface, bool valid)
        : QPlatformOffscreenSurface(surface), m_valid(valid) {}
    QSurfaceFormat format() const override { return offscreenSurface()->requestedFormat(); }
    bool isValid() const override { return m_valid; }

private:
    bool m_valid;
};

/// The one screen Qt needs for fonts and widget geometry; nothing is shown on it.
class HeadlessScreen : public QPlatformScreen {
public:
    // A fixed size, so widget layouts do not depend on the machine.
    QRect geometry() const override { return QRect(0, 0, 1920, 1080); }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
};

/// Widgets paint into an image that nobody shows.
class HeadlessBackingStore : public QPlatformBackingStore {
public:
    using QPlatformBackingStore::QPlatformBackingStore;
    QPaintDevice* paintDevice() override { return &m_image; }
    void flush(QWindow*, QRegion const&, QPoint const&) override {}
    void resize(QSize const& size, QRegion const&) override {
        // Reallocates only on a real size change, so a resize to the same size keeps what was
        // painted. The pixels of a new image are uninitialised until widgets paint them.
        if (m_image.size() != size) m_image = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }

private:
    QImage m_image;
};

/// The Unix event loop, delivering the window-system events Qt queues for itself (screens,
/// surface changes).
class HeadlessEventDispatcher : public QEventDispatcherUNIX {
public:
    bool processEvents(QEventLoop::ProcessEventsFlags flags) override {
        bool const delivered = QWindowSystemInterface::sendWindowSystemEvents(flags);
        // The base call must stay on the left of the operator: with the operands swapped, a
        // delivered window-system event would short-circuit it, and timers and sockets would not
        // be served in that pass. The result is true when either source had work.
        return QEventDispatcherUNIX::processEvents(flags) || delivered;
    }
};

// The factory Qt asks for each platform object. The create methods return new objects that Qt
// takes over, while the EGL display stays here and is terminated with the integration, so contexts
// must be gone before then.
class HeadlessIntegration : public QPlatformIntegration {
public:
    ~HeadlessIntegration() override {
        // The screen is null if initialize() never ran. Otherwise Qt removes and deletes it here,
        // so it must not be deleted separately.
        if (m_screen) QWindowSystemInterface::handleScreenRemoved(m_screen);
    }

    void initialize() override {
        m_screen = new HeadlessScreen;
        QWindowSystemInterface::handleScreenAdded(m_screen, true);
    }

    bool hasCapability(Capability capability) const override {
        // OpenGL is announced without opening EGL. On a machine where EGL fails, that shows only
        // later, as a null context or an invalid offscreen surface.
        return capability == OpenGL || QPlatformIntegration::hasCapability(capability);
    }

    QPlatformWindow* createPlatformWindow(QWindow* window) const override {
        return new QPlatformWindow(window);
    }
    QPlatformBackingStore* createPlatformBackingStore(QWindow* window) const override {
        return new HeadlessBackingStore(window);
    }
    QAbstractEventDispatcher* createEventDispatcher() const override { return new HeadlessEventDispatcher; }

    QPlatformOpenGLContext* createPlatformOpenGLContext(QOpenGLContext* context) const override {
        if (!m_egl.open()) return nullptr;
        // The handle is null when no sharing was asked for. The downcast holds because the
        // contexts of this platform are created by the line below.
        auto const* share = static_cast<HeadlessGlContext const*>(context->shareHandle());
        return new HeadlessGlContext(m_egl, context->format(), share);
    }
    QPlatformOffscreenSurface* createPlatformOffscreenSurface(QOffscreenSurface* surface) const override {
        return new HeadlessOffscreenSurface(surface, m_egl.open());
    }

private:
    // Mutable because Qt's create methods are const, yet the first of them to need OpenGL opens
    // the display.
    mutable EglDisplay m_egl;
    HeadlessScreen* m_screen = nullptr;  // owned by Qt once added
};

}  // namespace

namespace HeadlessPlatform {

QPlatformIntegration* create() {
    return new HeadlessIntegration;
}

// Returns true only when it changed the environment. An existing QT_QPA_PLATFORM is respected, and
// a DISPLAY that is set but empty still counts as set. Call it before starting threads, since
// setenv can race with other threads reading the environment.
bool selectWhenNoDisplay() {
    if (std::getenv("DISPLAY") || std::getenv("QT_QPA_PLATFORM")) return false;
    setenv("QT_QPA_PLATFORM", name, 1);
    return true;
}

}  // namespace HeadlessPlatform

}  // namespace Kalvenor

/// Qt's entry to the platform. It is linked into the executables that use it (see the import
/// below) instead of being loaded from a plug-in folder.
class KalvenorHeadlessPlatformPlugin : public QPlatformIntegrationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "headless.json")
public:
    // Null tells Qt that this plug-in does not provide the requested platform. The key is compared
    // without regard to case.
    QPlatformIntegration* create(QString const& key, QStringList const&) override {
        return key.compare(Kalvenor::HeadlessPlatform::name, Qt::CaseInsensitive) == 0
                   ? Kalvenor::HeadlessPlatform::create()
                   : nullptr;
    }
};

// Registers the plug-in during static initialisation, so Qt can find it by key when the
// application object is constructed.
Q_IMPORT_PLUGIN(KalvenorHeadlessPlatformPlugin)

#include "HeadlessPlatform.moc"
