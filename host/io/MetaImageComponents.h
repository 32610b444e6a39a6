#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/io/AtomicFileWriter.h"
#include "host/io/FileIdentity.h"

namespace Kalvenor {
class SharedImageSet;
}

// The file of an image's data components, "<base name>.components" beside its header, read and
// written as one unit with the header.
//
// The components file goes in place right after the header, in the same turn, so that the writers
// of this program leave the header and the components file of one write in place. A write whose
// components file cannot follow its header fails and leaves the folder as it was: a folder named
// like the components file (for a set with components) is found before anything changes; for
// whatever else makes that step fail (a components file in a shared folder with the sticky bit
// that another user owns), the write keeps the header it replaces under a hidden name of its own,
// ".<base name>.<16 hex digits>.replaced", until its components file is in place, and otherwise
// puts it back and removes its new data file. Where the file system cannot give that header a
// second name (no hard links), such a write leaves its new header in place instead, and the reader
// leaves the components file beside it out (`loadComponents`).
namespace Kalvenor::MetaImageInternal {

namespace fs = std::filesystem;

/// Largest components file the reader accepts, in bytes.
constexpr std::uint64_t kMaxSidecarBytes = 16 << 20;

/// The name of the file beside an image that holds its data components: "<base name>.components".
std::string sidecarName(fs::path const& imagePath);

/// Restores the components saved beside the image whose header file `header` was read (and is held
/// open, so that no other file can pass for it), if any. The sidecar is held to the data file's rules
/// (a regular file inside the header's folder, links resolved); one that cannot be used costs the
/// components only (warning), not the image. So does one that may belong to another write of the
/// image than the header: when a record of files in flight names that header file and not this
/// components file (its write did not finish: it put its header in place, not yet its components
/// file), or when the folder names another header file once the components file has been read (the
/// image was written again meanwhile). The records are read after the header and before the
/// components file: a write whose header was read and whose record is gone by then had put its
/// components file in place, and a later one replaces the header before its components file.
/// False, with `failure` set, when the process cannot open or read the components file (permission,
/// an I/O error, open files or memory), or the folder or a record there for want of open files or
/// memory: the image then fails to load, rather than lose its components to a later save.
bool loadComponents(fs::path const& imagePath, FileIdentity const& header, SharedImageSet& set,
                    std::string& failure);

/// The text of the file of the set's saved components; empty when it has none. Nothing (with
/// `error` set) when they cannot be written as text.
std::optional<std::string> componentsText(SharedImageSet const& set, std::string& error);

/// Why the components file of a write could not follow its header, as far as can be seen before the
/// header goes in place: a folder in its place, which no file replaces (a write without components
/// leaves a folder there, which the reader never takes for a components file). Empty when none.
std::string componentsPlaceProblem(fs::path const& imagePath, bool withComponents);

/// Puts the components file that `out` wrote in place beside the image; without one, removes the
/// earlier one (a link itself, not its target; a folder of that name, which the reader never takes
/// for one, stays).
bool placeComponents(fs::path const& imagePath, std::optional<AtomicFileWriter>& out, std::string& error);

}  // namespace Kalvenor::MetaImageInternal
