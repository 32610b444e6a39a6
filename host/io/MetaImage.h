#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/io/MetaImageHeader.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Reading and writing of MetaImage files: a ".mhd" header beside a raw data file, or a ".mha" file
/// with the pixels after the header.
///
/// The reader treats files as untrusted (see `MetaImageHeader` for the header limits): the data file
/// must resolve, symbolic links included, to a regular file inside the header's folder, its size must
/// match the header exactly (for `HeaderSize = -1`: hold at least the pixels, which are its last bytes),
/// and every read is checked. Any problem gives a level-4 log line in "IO.MetaImage" that names the file
/// and the reason, and a null result.
///
/// The set's data components (those with an id) are saved beside the image as "<base name>.components"
/// (`PropertiesIO` text) and restored by `load` through `DataComponentFactory`, or as one of the host's
/// own component kinds. That file obeys the data file's rules and holds at most 16 MiB; when it is no
/// such file (empty, not a properties text, not a regular file, too large, a link leading out of the
/// folder), `load` logs a warning and returns the image without components. It belongs to the write
/// of the header as much as the data file does: `load` leaves it out, with a warning, where it may
/// come from another write than the header (see below).
///
/// A file that the process cannot open for want of open files or memory ("Too many open files")
/// makes the read fail, the line naming that file and the reason: the header, the data file, the
/// components file, and the folder and the records of writes in flight there (see below) that tell
/// whether the components file is the header's. So does a components file that the process cannot
/// open or read for any other reason than what it is (permission, an I/O error). An image is never
/// returned without components that it has only because the process could not read them, so that
/// a later save does not lose them.
///
/// The writer puts each file in place only once it is complete (`AtomicFileWriter`), so that a symbolic
/// link named like an output file is replaced, never written through. A header and its data file are
/// one unit: each ".mhd" write puts its pixels into a data file of a name of its own,
/// "<base name>.<16 hex digits>.raw", created where no file of that name exists, and only then
/// replaces the header, which names it. Two writers of one image, or a reader during a write,
/// therefore never pair one write's header with another's pixels, and a write that fails half-way
/// leaves the previous header and its data as they were. The writers of this program take turns at
/// replacing a header, so each knows the header it replaced. The data file of the replaced header is
/// then removed when it is certain that this program wrote it and nothing else uses it: the replaced
/// header is exactly what this writer writes, the data file has a name of the form above and the
/// size of that header's pixels, and no other header in the folder names it. A header there that
/// this reader cannot read or does not accept (`load` fails on it) might name it, and keeps it. Any
/// other data file stays. A write that cannot read the header it replaces, or look at that header's
/// data file, for want of open files or memory or for an I/O error, fails before it changes
/// anything, rather than leave that data file named by nothing; where the folder cannot be listed
/// once the header is replaced, the write leaves its record of files in flight (see below), and the
/// next write removes the data file.
///
/// The components file goes in place right after the header, in the same turn, so that the writers
/// of this program leave the header and the components file of one write in place; a write whose
/// components file cannot follow its header fails and leaves the folder as it was (see
/// `MetaImageComponents.h` and `KeptHeader`).
///
/// For their turns the writers lock a hidden file of their own in the folder,
/// ".kalvenor-writers.lock" (see `WritersTurn` for the protocol); a writer whose turn does not
/// come fails once one holder has kept it for the wait limit (`kDefaultTurnWaitLimit`), with the
/// folder as it was.
///
/// From placing its data file to removing the replaced one, a write (and a `remove` from removing
/// the header to removing its data file) holds off SIGINT and SIGTERM (`StopSignals`), and a hidden
/// record of the files in flight lets the next write of the header remove what a process killed
/// during those steps left (see `InFlightRecord` for the protocol, and `load` leaves out a
/// components file that such a record shows is not the header's).
///
/// A fourth dimension holds the frames of an image set. Modality LABEL is stored as "Modality = LABEL",
/// CT and MR as "MET_MOD_CT" and "MET_MOD_MR", the dose computation's modality 6 as "DOSE"; other
/// modalities are not stored.
class MetaImage {
public:
    /// All frames of the file as an image set named after the file's base name; null on failure,
    /// when `reason` (if given) receives why, as the log line gives it ("data file 'a.raw' not
    /// found").
    static std::unique_ptr<SharedImageSet> load(std::string const& path, std::string* reason = nullptr);

    /// The first frame of the file; null on failure.
    /// `header`: when given, receives the parsed header (also when only the pixel data fails).
    /// `ignoreMatrix`: leave the frame's matrix at the identity. `ignoreSpacing`: use unit spacing, not
    /// flagged as metric. `headerOnly`: read and check the header (and the data file's size) but not the
    /// pixels; the result is then null and `result` tells success.
    /// `result`: when given, set to whether the call succeeded.
    static std::shared_ptr<SharedImage> loadSharedImage(std::string const& path,
                                                        MetaImageHeader* header = nullptr,
                                                        bool ignoreMatrix = false, bool ignoreSpacing = false,
                                                        bool headerOnly = false, bool* result = nullptr);

    /// Writes every frame of `set` (same type, size, channels, spacing and matrix required) to `path`,
    /// which ends with ".mhd" (pixels go to a new "<base name>.<16 hex digits>.raw" beside it) or
    /// ".mha" (pixels follow the header). Compression is not available: with `compressed` the data is
    /// written uncompressed and a warning is logged. Returns false (with an error log) on failure.
    static bool save(SharedImageSet const& set, std::string const& path, bool compressed = false);

    /// Removes the image at `path` (".mhd" or ".mha") when this program wrote it: the header, the data
    /// file it names (on the terms on which `save` removes the data of a header it replaces) and its
    /// components file. A header that this program did not write (another text, or a link) stays, and
    /// so does everything beside it. True when nothing is left at `path`, also when nothing was there.
    static bool remove(std::string const& path);

    /// The steps between which a process killed would leave a write or a removal unfinished: a
    /// save's new data file has its name (no header names it yet), a save has replaced the header
    /// (the replaced one's data file and components file are still there), a save has put its
    /// components file in place (the replaced header's data file is still there), `remove` has
    /// removed the header (its data file and components file are still there). And the moment a save
    /// or a removal (also one that fails) has let go of the writers' turn, which another writer may
    /// take from then on: what it does after that (removing the replaced or removed header's data
    /// file) is nothing that writer puts in place.
    enum class WriteStep { DataFilePlaced, HeaderReplaced, ComponentsReplaced, HeaderRemoved, TurnReleased };
    /// A seam for tests: `hook` is called on the writing thread at each of those steps (null removes
    /// it; none by default). Set it while no write runs.
    static void setWriteStepHook(void (*hook)(WriteStep));

    /// How long a write or a removal waits for its turn at the folder while one holder keeps it,
    /// before it fails (see above).
    static constexpr std::chrono::milliseconds kDefaultTurnWaitLimit{20000};
    /// A seam for tests; set it while no write runs.
    static void setTurnWaitLimit(std::chrono::milliseconds limit);

    /// Largest pixel data the reader accepts, in bytes (default 2 GiB).
    static std::uint64_t maxDataBytes();
    static void setMaxDataBytes(std::uint64_t bytes);
};

}  // namespace Kalvenor
