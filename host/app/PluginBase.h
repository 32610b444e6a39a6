#pragma once

#include <string>
#include <vector>

namespace Kalvenor {

/// A plug-in object as the host's loader sees it: identity texts, the ids of the plug-ins it
/// needs, and `init()`, which publishes its factories and resources (0 on success).
class PluginBase {
public:
    virtual ~PluginBase();

    virtual std::string author() const = 0;
    virtual std::string description() const = 0;
    /// Ids of the plug-ins that must be loaded before this one; none by default.
    virtual std::vector<std::string> dependencies() const { return {}; }
    virtual int init() = 0;
};

}  // namespace Kalvenor
