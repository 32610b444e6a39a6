// Entry point of every test executable: a Qt application object exists for the whole run, so that
// widget, GL-context and signal tests have an event loop. Suites that do not need a display run on
// the offscreen platform (set by CTest, or here when there is no display at all); GL and window
// suites use the X display, Xvfb in CI.
#include <QApplication>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <dlfcn.h>
#include <link.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

/// Many test processes connect to one Xvfb at once, and a connection is now and then refused for a
/// moment. Qt gives up on the first failure and aborts, so the display is awaited here first. The
/// connection that reached it is returned and kept until Qt has its own: were it the server's only
/// client, closing it would make the server start over, and Qt's connection could come during that.
/// Null when the display cannot be reached.
xcb_connection_t* waitForDisplay() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) == 0) return connection;
        xcb_disconnect(connection);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

/// Keeps Mesa's drivers ("..._dri.so") loaded until the process ends. Mesa unloads its driver when
/// the application closes the display, and LeakSanitizer, which checks at exit, could then no longer
/// tell which library the driver's own allocations came from, nor match them with its suppressions.
void keepGlDriversLoaded() {
    std::vector<std::string> drivers;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* found) {
            std::string_view const name = info->dlpi_name ? info->dlpi_name : "";
            std::string_view const suffix = "_dri.so";
            if (name.find("/dri/") != std::string_view::npos && name.size() > suffix.size() &&
                name.substr(name.size() - suffix.size()) == suffix)
                static_cast<std::vector<std::string>*>(found)->emplace_back(name);
            return 0;
        },
        &drivers);
    // Another reference to a loaded library, never released (loading nothing new).
    for (std::string const& driver : drivers) dlopen(driver.c_str(), RTLD_LAZY | RTLD_NOLOAD);
}

}  // namespace

int main(int argc, char** argv) {
    // Tests see every log line (a failing test prints them); a caller may still choose a level.
    setenv("KALVENOR_LOG_LEVEL", "0", 0);
    xcb_connection_t* probe = nullptr;
    if (!std::getenv("QT_QPA_PLATFORM")) {
        if (!std::getenv("DISPLAY"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        else if (!(probe = waitForDisplay()))
            std::fprintf(stderr, "The X display %s cannot be reached\n", std::getenv("DISPLAY"));
    }
    QApplication app(argc, argv);
    if (probe) xcb_disconnect(probe);
    ::testing::InitGoogleTest(&argc, argv);
    int const result = RUN_ALL_TESTS();
    keepGlDriversLoaded();
    return result;
}
