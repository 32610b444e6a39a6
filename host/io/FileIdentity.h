#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace Kalvenor::MetaImageInternal {

/// A file as a record of files in flight names it (`InFlightRecord`), and as the reader compares
/// what it read with what a write put in place.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;

    static FileIdentity of(struct stat const& info) {
        return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size)};
    }
    bool operator==(FileIdentity const& other) const {
        return device == other.device && inode == other.inode && size == other.size;
    }
    bool operator!=(FileIdentity const& other) const { return !(*this == other); }
};

}  // namespace Kalvenor::MetaImageInternal
