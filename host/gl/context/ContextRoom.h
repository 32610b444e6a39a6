#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kalvenor::GL {

/// The room that making the OpenGL context takes, checked before the driver is loaded, and the
/// rendering threads Mesa's software renderer (llvmpipe, the driver of machines without a GPU) is
/// given so that they fit.
///
/// Making the context loads the driver and its libraries (LLVM among them) and starts a thread for
/// its shader cache; llvmpipe starts two threads (a rasterizer and a compute worker) per rendering
/// thread it is given ("LP_NUM_THREADS", by default one per processor). Measured with Mesa 22.3 and
/// LLVM 15 on the headless platform, the address space of the process grows by 243.5 MiB with no
/// rendering thread (the shader cache's thread is 72 MiB of it) and by 144 MiB more per rendering
/// thread: 1.36 GiB on eight processors. Under an address-space or data limit (`ulimit -v`,
/// `ulimit -d`) a driver that cannot have that much ends the process: a thread it cannot start or a
/// block it cannot map makes it crash or abort inside the driver, where nothing can catch it.
///
/// So the threads are counted as every start of threads is (`Threading::ThreadStacks`): the driver's
/// libraries and state (`kDriverBytes`) and its own thread must fit, with one thread's room spare,
/// or the context is refused for want of memory (a `MemoryBudget` refusal); rendering threads take
/// at most half of what is left beyond that, the other half staying with the run that asked for the
/// context (its buffers and threads come after). Without a limit the rendering threads stay as many
/// as llvmpipe would start, and are named in the setting all the same.
///
/// llvmpipe does not check the starts of its rendering threads: one that the system refuses (another
/// program of the user took the last process that `ulimit -u` allows after the check above) leaves
/// its first drawing that is read back waiting for it for ever. So once the context is made, the
/// rendering threads that run are counted against the setting (`checkRenderingThreads`), and the
/// context is refused before anything is drawn when fewer run.
class ContextRoom {
public:
    /// What loading the driver maps besides its threads: the 171.5 MiB measured (libLLVM alone is
    /// 112 MiB of it), with room for other builds of the same driver.
    static constexpr std::uint64_t kDriverBytes = std::uint64_t(192) << 20;
    /// The threads the driver starts whatever it renders with: its shader cache's.
    static constexpr int kDriverThreads = 1;
    /// The threads llvmpipe starts per rendering thread.
    static constexpr int kThreadsPerRenderingThread = 2;
    /// The most rendering threads llvmpipe starts, whatever "LP_NUM_THREADS" asks.
    static constexpr int kMostRenderingThreads = 32;

    /// The least room making the context takes, for threads of `threadBytes` each: the driver, its
    /// own thread and one thread spare.
    static std::uint64_t least(std::uint64_t threadBytes);

    /// How many of `wanted` rendering threads fit into `mappable` bytes (no bound when empty): as many
    /// as fit into half of what is left beyond the least room, at most `wanted`; 0 when the least room
    /// does not fit either.
    static int renderingThreads(int wanted, std::uint64_t threadBytes, std::optional<std::uint64_t> mappable);

    /// The rendering threads llvmpipe would start: "LP_NUM_THREADS" when it is a number, else one per
    /// processor; at most `kMostRenderingThreads`.
    static int wantedRenderingThreads();

    /// Checks the room that making the context takes now; false, with the refusal logged at level 4
    /// in "GL" and counted by `MemoryBudget`, when it does not fit (`error` then says so). Otherwise,
    /// unless the program settled them before (`settleRenderingThreads`), sets "LP_NUM_THREADS" to
    /// the rendering threads that fit, and that the system would start besides the driver's own
    /// (`Threading::ThreadStacks::startable`), at most as many as it would start. Call on the GUI
    /// thread before the driver is loaded (the first context or offscreen surface of a process that
    /// shows no window): the driver reads the setting then, once.
    static bool reserve(std::string& error);

    /// Checks, once the context is made current, that the driver named `renderer` (GL_RENDERER) runs
    /// every rendering thread it was given, when it is llvmpipe and was given them by the setting
    /// (`reserve` or `settleRenderingThreads` before it loaded). False when fewer run, with the
    /// refusal logged at level 4 in "GL" and counted by `Threading::ThreadStacks::refuse`
    /// ("Could not start the software renderer's rendering threads: ..."; `error` then says how
    /// many run): nothing may be drawn in this process, whose driver reads the setting only once.
    /// The rendering threads are the process's threads named "llvmpipe-<n>"; each names itself a
    /// moment after its start, so those that are missing are waited for up to two seconds before
    /// the context is refused.
    static bool checkRenderingThreads(std::string_view renderer, std::string& error);

    /// The OpenGL drivers ("..._dri.so") loaded into the process, by their paths.
    static std::vector<std::string> loadedDrivers();

    /// Decides the rendering threads as `reserve` does, for a program that starts `besides` threads
    /// of its own before the driver loads or beside it (the threads of the window system's
    /// platform), and keeps that decision for good: `reserve` changes it no more. Returns the
    /// rendering threads decided (0 to "LP_NUM_THREADS"). A program that shows windows calls it
    /// first, before its application object exists: Qt's platform for X loads the driver with the
    /// first window it shows (to choose the window's visual), long before the first context, and a
    /// setting changed then comes too late. Main thread, before any other thread is started.
    static int settleRenderingThreads(int besides);
};

}  // namespace Kalvenor::GL
