#pragma once

class QPlatformIntegration;

namespace Kalvenor::HeadlessPlatform {

/// Qt's name of the headless platform: no display, no windows on screen, and OpenGL contexts
/// (OpenGL 3.3 core or what is asked for) through Mesa's surfaceless EGL platform
/// (EGL_MESA_platform_surfaceless with EGL_KHR_surfaceless_context). Contexts have no default
/// framebuffer; all drawing goes into framebuffer objects, as the host's GL layer does anyway.
constexpr char const* name = "kalvenor-headless";

/// Makes the headless platform the one of the application object created next, unless a display
/// ("DISPLAY") or a platform ("QT_QPA_PLATFORM") is set. Returns whether it did. Call before the
/// application object exists.
bool selectWhenNoDisplay();

/// A new integration of the platform (what Qt's plug-in entry makes). OpenGL is set up at the
/// first request for a context or an offscreen surface; when surfaceless EGL cannot be had, the
/// reason is logged at level 4 in "App.HeadlessPlatform", offscreen surfaces are invalid and
/// contexts cannot be created.
QPlatformIntegration* create();

}  // namespace Kalvenor::HeadlessPlatform
