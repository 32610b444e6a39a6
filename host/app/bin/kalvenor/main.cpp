// kalvenor: the host application. Loads the plug-ins beside the executable and opens the main
// window; files named on the command line are opened, `--sample` adds the generated sample.
#include <QApplication>
#include <iostream>
#include <string>
#include <vector>

#include "host/app/KalvenorLibPlugin.h"
#include "host/app/PluginLoader.h"
#include "host/app/UndoDirectory.h"
#include "host/app/window/MainWindow.h"
#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/LargePages.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/gl/context/ContextRoom.h"
#include "host/ml/MLAlgorithmFactory.h"

namespace {

/// The threads Qt's platform for X starts for the window besides the main one: the reader of the
/// display's events (with the application object) and the session bus's connection (with the first
/// widget, for accessibility). Qt waits for ever for either one that the system refuses to start.
constexpr int kPlatformThreads = 2;

}  // namespace

int main(int argc, char** argv) {
    Kalvenor::keepFreedMemoryForReuse();
    // Under a limit on the user's processes (ulimit -u) a window that cannot have its platform's
    // threads would stay black for ever: it does not open, and says why where it was started. No
    // message box can say it either, since showing one needs those very threads.
    if (int const startable = Kalvenor::Threading::ThreadStacks::startable(kPlatformThreads);
        startable < kPlatformThreads) {
        std::cerr << "kalvenor: the window cannot open: it needs " << kPlatformThreads
                  << " threads besides its own to reach the display, and the system would start " << startable
                  << " (a limit on the user's processes, ulimit -u, reached by this user's programs); "
                     "end some of them or raise the limit\n";
        return 1;
    }
    // The first window loads the OpenGL driver, which starts its rendering threads then: they are
    // decided now, leaving the platform's threads their room.
    Kalvenor::GL::ContextRoom::settleRenderingThreads(kPlatformThreads);
    QApplication application(argc, argv);
    QApplication::setApplicationName("Kalvenor");
    QApplication::setOrganizationName("Kalvenor");

    std::vector<std::string> files;
    bool sample = false;
    for (int i = 1; i < argc; ++i) {
        std::string const argument = argv[i];
        if (argument == "--sample") {
            sample = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << "usage: kalvenor [--sample] [FILE.mhd ...]\n";
            return 0;
        } else if (!argument.empty() && argument[0] == '-') {
            std::cerr << "kalvenor: unknown option " << argument << "\n";
            return 2;
        } else {
            files.push_back(argument);
        }
    }

    // Runs that were killed leave their undo files behind; their folders go now.
    Kalvenor::UndoDirectory::removeFoldersOfEndedRuns(Kalvenor::UndoDirectory::defaultRoot());

    // The built-in machine-learning plug-in is part of the host: its models are there before the
    // plug-ins that use them load.
    Kalvenor::ML::MLAlgorithmFactory::registerWithHost();
    Kalvenor::PluginLoader plugins;
    if (!plugins.load(Kalvenor::PluginLoader::executableFolder() + "/libKalvenorSeg.so"))
        KALVENOR_LOG(Kalvenor::Log::Error, "App",
                     "The plug-in libKalvenorSeg.so could not be loaded; its algorithms are missing");

    int status = 0;
    {
        Kalvenor::MainWindow window(plugins.controllerFactories());
        for (std::string const& id : plugins.loadedPlugins())
            if (auto* plugin = dynamic_cast<Kalvenor::KalvenorLibPlugin*>(plugins.plugin(id)))
                plugin->setApplicationController(window);
        for (std::string const& file : files) window.openImage(file);
        if (sample) window.loadSample();
        window.show();
        status = QApplication::exec();
    }
    return status;
}
