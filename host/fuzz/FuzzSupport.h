#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/core/log/Log.h"

namespace Kalvenor {
namespace Fuzz {

/// Ends the run as a finding when an expectation fails.
inline void check(bool condition) {
    if (!condition) std::abort();
}

/// Silences the log once per process: fuzzed inputs give errors by design, and printing them would cost
/// most of the time.
inline void quietLog() {
    static bool const quiet = [] {
        Log::setGlobalLevel(5);
        return true;
    }();
    (void)quiet;
}

/// The bound the image reader targets set on pixel data (`MetaImage::setMaxDataBytes`): larger inputs
/// only cost time.
inline constexpr std::uint64_t kMaxDataBytes = 1 << 20;

/// "<temporary folder>/kalvenor-fuzz-<name>-<process id>", created: a folder of this process for the
/// files a target writes, so that parallel fuzzing jobs do not share files.
inline std::filesystem::path processFolder(std::string const& name) {
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kalvenor-fuzz-" + name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace Fuzz
}  // namespace Kalvenor
