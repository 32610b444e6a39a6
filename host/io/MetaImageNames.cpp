/*
 * Makes the names a write gives its own files beside a header, and tells whether a given name has
 * that form. The three recognisers share one check and differ in the ending they pass; the two for
 * hidden names first strip the leading dot. A match proves the form alone, not which write made
 * the file.
 */
#include "host/io/MetaImageNames.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <random>

namespace Kalvenor::MetaImageInternal {

namespace {

/// Whether `name` is "<base name of the header>.<16 lowercase hex digits>" followed by `end`.
bool hasWrittenNameForm(fs::path const& headerPath, std::string_view name, std::string_view end) {
    std::string const stem = headerPath.stem().string();
    constexpr std::size_t kDigits = 16;
    // The length is compared first, which keeps the index and the `substr` after it in range: for
    // "scan.mhd" and ".raw" it must be 4 + 1 + 16 + 4 = 25.
    if (name.size() != stem.size() + 1 + kDigits + end.size() || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '.' || name.substr(name.size() - end.size()) != end)
        return false;
    return std::all_of(
        name.begin() + std::ptrdiff_t(stem.size() + 1), name.end() - std::ptrdiff_t(end.size()),
        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

}  // namespace

fs::path folderOf(fs::path const& headerPath) {
    // A bare "scan.mhd" has an empty parent path, which names no folder to open.
    fs::path folder = headerPath.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

std::string randomDigits() {
    // Seeded afresh in a process that fork made, which would otherwise draw its parent's names.
    thread_local std::mt19937_64 generator;
    // No running process sees 0 as its own id, so the first call in each thread seeds.
    thread_local pid_t seededIn = 0;
    if (seededIn != ::getpid()) {
        generator.seed(std::random_device{}());
        seededIn = ::getpid();
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return digits;
}

std::string newDataFileName(fs::path const& headerPath) {
    return headerPath.stem().string() + "." + randomDigits() + std::string(kDataFileEnd);
}

bool isWrittenDataFileName(fs::path const& headerPath, std::string_view name) {
    return hasWrittenNameForm(headerPath, name, kDataFileEnd);
}

bool isRecordName(fs::path const& headerPath, std::string_view name) {
    return !name.empty() && name[0] == '.' && hasWrittenNameForm(headerPath, name.substr(1), kRecordEnd);
}

bool isKeptHeaderName(fs::path const& headerPath, std::string_view name) {
    return !name.empty() && name[0] == '.' && hasWrittenNameForm(headerPath, name.substr(1), kKeptHeaderEnd);
}

}  // namespace Kalvenor::MetaImageInternal
