#pragma once

#include "host/app/KalvenorLibPlugin.h"

#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

namespace Resource {
class Repository;
}

/// The plug-in object of libKalvenorSeg: "Kalvenor.Seg", which needs "Kalvenor.ML". `init()`
/// hands the algorithm and controller factories to the host and publishes the shader repository
/// "KalvenorSeg", which the plug-in owns.
class SegPlugin : public KalvenorLibPlugin {
public:
    SegPlugin();
    ~SegPlugin() override;

    /// "Kalvenor.Seg"; the same pointer `kalvenorPluginId()` returns.
    static char const* id();

    std::string author() const override;
    std::string description() const override;
    std::vector<std::string> dependencies() const override;
    /// Creates the two factories and hands them to the host, then replaces the shader repository
    /// by a new one and adds it to the resource registry. Returns 0.
    int init() override;

    /// Offers the plug-in's view additions to the application: its views draw label maps with the
    /// label colours (`Seg::LabelMapOverlay`), and the brush is listed among its tools.
    void setApplicationController(ApplicationController& application) override;

    /// The shader repository, null before `init()`.
    Resource::Repository const* repository() const { return m_repository.get(); }

private:
    std::unique_ptr<Resource::Repository> m_repository;
};

}  // namespace Kalvenor

extern "C" {
/// Points to the descriptor text the loader checks before anything else.
extern char const* kalvenorPluginDescriptor;
char const* kalvenorPluginId();
/// A new `SegPlugin`, owned by the caller; typed as the loader calls it.
Kalvenor::PluginBase* kalvenorCreatePlugin();
}
