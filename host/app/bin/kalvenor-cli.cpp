// kalvenor-cli: the headless host. Loads the plug-ins beside the executable and runs one command
// (see CommandLineHost).
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "host/app/CommandLineHost.h"
#include "host/app/PluginLoader.h"
#include "host/app/bin/headless/HeadlessPlatform.h"
#include "host/core/util/LargePages.h"
#include "host/core/util/StopSignals.h"
#include "host/ml/MLAlgorithmFactory.h"

int main(int argc, char** argv) {
    Kalvenor::keepFreedMemoryForReuse();
    // Ctrl-C or a scheduler's stop ends a run as before, but not between the steps of a file write:
    // an image being written is complete before the process ends.
    Kalvenor::StopSignals::install();
    // Panels and GL contexts need an application object; no window is ever shown. Without a
    // display, the GL context comes from the headless platform (Mesa's surfaceless EGL). Qt's own
    // notes about the session (a missing runtime folder and the like) go to the log, not the terminal.
    Kalvenor::HeadlessPlatform::selectWhenNoDisplay();
    Kalvenor::CommandLineHost::routeQtMessagesToLog();
    QApplication application(argc, argv);

    std::vector<std::string> arguments(argv + 1, argv + argc);
    // The built-in machine-learning plug-in is part of the host: its models are there before the
    // plug-ins that use them load.
    Kalvenor::ML::MLAlgorithmFactory::registerWithHost();
    Kalvenor::PluginLoader plugins;
    bool const needsPlugins =
        !arguments.empty() && (arguments[0] == "list" || arguments[0] == "run" || arguments[0] == "help");
    if (needsPlugins && !plugins.load(Kalvenor::PluginLoader::executableFolder() + "/libKalvenorSeg.so")) {
        std::cerr << "kalvenor-cli: the plug-in libKalvenorSeg.so could not be loaded (see the log above)\n";
        return Kalvenor::CommandLineHost::Failure;
    }
    Kalvenor::CommandLineHost host(std::cout, std::cerr);
    if (isatty(STDERR_FILENO)) host.setProgressTerminal(&std::cerr);
    return host.run(arguments);
}
