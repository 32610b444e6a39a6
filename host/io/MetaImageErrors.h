#pragma once

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

// How the reader and the writer of MetaImage files tell what a failed system call on a file says,
// and how they word it, in one place for all their parts.
namespace Kalvenor::MetaImageInternal {

/// The log category of the reader's and the writer's lines.
constexpr char kLogCategory[] = "IO.MetaImage";

/// Whether a failure to open or create a file says that the process has run out of something
/// (open files, memory), not that the file or the folder is as it is.
inline bool outOfResources(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOMEM;
}

/// Whether a failure to open, read or stat a file leaves unknown what the file holds because the
/// process ran out of something or the device failed, not because of what the file is.
inline bool cannotTell(int errorNumber) {
    return outOfResources(errorNumber) || errorNumber == EIO;
}

/// Whether a failure to open or resolve a file says what the file is (not there, a link, not a
/// regular file, too large), not that this process may not or cannot read it.
inline bool saysWhatTheFileIs(int errorNumber) {
    return errorNumber == ENOENT || errorNumber == ENOTDIR || errorNumber == ELOOP || errorNumber == ENXIO ||
           errorNumber == ENODEV || errorNumber == EOPNOTSUPP || errorNumber == EOVERFLOW ||
           errorNumber == EFBIG;
}

inline std::string cannotOpen(fs::path const& path, int errorNumber) {
    return "cannot open '" + path.string() + "': " + std::generic_category().message(errorNumber);
}

inline std::string cannotRead(fs::path const& path, int errorNumber) {
    return "cannot read '" + path.string() + "': " + std::generic_category().message(errorNumber);
}

}  // namespace Kalvenor::MetaImageInternal
