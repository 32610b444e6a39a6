#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Kalvenor {

/// Writes a file so that it appears under its name only once it is complete: `commit` puts it over
/// the target, `commitNew` beside nothing.
///
/// Whatever the target's name held before (a file, or a symbolic link to anywhere) is replaced, never
/// written through, so a writer cannot be steered outside the folder it was given; and nobody sees a
/// half-written file. Where the file system allows, the bytes go into an unnamed file in the target's
/// folder that gets a name only when it is complete, so that a write stopped half-way (the process
/// killed) leaves nothing behind. Elsewhere they go into a hidden temporary file,
/// ".<target name>.<16 hex digits>.tmp", created exclusively (an existing name, link or not, is never
/// opened) and removed again unless the commit succeeds; a writer holds an exclusive `flock` on it
/// while it writes, and `removeStaleTemporaries` removes those left by stopped writes. Every writer
/// does that for its own target's name when it starts. A new file gets the usual permissions (0666
/// less the umask). Not thread-safe; separate writers may run on separate threads.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(AtomicFileWriter const&) = delete;
    AtomicFileWriter& operator=(AtomicFileWriter const&) = delete;

    /// Whether the file is open and every write so far succeeded.
    bool good() const { return m_fd >= 0 && m_error.empty(); }

    /// Appends bytes; false once anything has failed.
    bool write(void const* data, std::size_t bytes);
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    /// Flushes the data and syncs it to the disk, as a commit does first; the file stays open (and
    /// locked) until it is put in place. Lets the slow part of a commit happen before a moment that
    /// must stay short. False on any failure.
    bool finish();

    /// Device and inode number of the file being written, which it keeps when it is put in place;
    /// nothing while no file is open.
    struct Identity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
    };
    std::optional<Identity> identity() const;

    /// Flushes the data to the disk and puts the file in place of the target; false on any failure,
    /// the target then being left as it was.
    bool commit();
    /// As `commit`, but only where nothing exists under the target's name yet (a link included):
    /// otherwise false, the existing entry untouched, and `exists()` tells why.
    bool commitNew();
    /// Whether the last `commitNew` failed because the name was taken.
    bool exists() const { return m_exists; }

    /// The first failure, as a sentence naming the file; empty while all is well.
    std::string const& error() const { return m_error; }

    /// Removes from `folder` the temporary files of writes that were stopped before they finished:
    /// regular files of this user named as this writer names its temporary files, for a target name
    /// that `isTarget` accepts, and held by no running writer. Anything else is left alone.
    static void removeStaleTemporaries(std::filesystem::path const& folder,
                                       std::function<bool(std::string_view targetName)> const& isTarget);

    /// Opens the entry `name` of the folder `folderFd` when it is a file that a writer stopped half-way
    /// left there: a regular file of this user, still under that name, whose `flock` nobody holds,
    /// and not an empty one younger than a minute (its writer may not have locked it yet). The lock is
    /// then taken and stays with the returned descriptor, which the caller closes; -1 otherwise.
    static int openLeftover(int folderFd, char const* name);

private:
    bool flush();
    /// Gives the unnamed file the name `path`; false (errno set) when that fails.
    bool linkUnnamedTo(std::filesystem::path const& path);
    bool fail(std::string const& what, int errorNumber);
    void discard();
    void close();

    std::filesystem::path m_target;
    std::filesystem::path m_folder;
    /// The hidden name the file has while it is written or just before it replaces the target; empty
    /// while the file has no name.
    std::filesystem::path m_temporary;
    int m_fd = -1;
    /// The file was opened without a name (`O_TMPFILE`).
    bool m_unnamed = false;
    std::string m_buffer;
    std::string m_error;
    bool m_exists = false;
};

}  // namespace Kalvenor
