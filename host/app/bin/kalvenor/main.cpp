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
#include "host/core/util/LargePages.h"
#include "host/data/factory/FactoryRegistry.h"
#include "host/ml/MLAlgorithmFactory.h"

int main(int argc, char** argv) {
    Kalvenor::keepFreedMemoryForReuse();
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
