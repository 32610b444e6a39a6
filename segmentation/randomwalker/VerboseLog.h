#pragma once

#include <sstream>

#include "host/core/log/Log.h"

namespace Kalvenor {

/// Logs the parts, streamed one after the other, at level 2 (info) in the empty category, when
/// `verbose` is on; the text is built only when the log accepts it. The random walker's progress and
/// timing lines go through here.
template <typename... Parts>
void logVerbose(bool verbose, Parts const&... parts) {
    if (!verbose || !Log::isAccepted(Log::Info, "")) return;
    std::ostringstream text;
    (text << ... << parts);
    Log::log(Log::Info, "", text.str());
}

}  // namespace Kalvenor
