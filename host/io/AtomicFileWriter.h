#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace Kalvenor {

/// Writes a file by way of a temporary file in the target's folder that `commit` renames over the target.
///
/// Whatever the target's name held before (a file, or a symbolic link to anywhere) is replaced, never
/// written through, so a writer cannot be steered outside the folder it was given; and nobody sees a
/// half-written file. The temporary file is created exclusively (an existing name, link or not, is never
/// opened) and removed again unless `commit` succeeds. A new file gets the usual permissions (0666 less
/// the umask). Not thread-safe; separate writers may run on separate threads.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::filesystem::path target);
    ~AtomicFileWriter();
    AtomicFileWriter(AtomicFileWriter const&) = delete;
    AtomicFileWriter& operator=(AtomicFileWriter const&) = delete;

    /// Whether the temporary file is open and every write so far succeeded.
    bool good() const { return m_fd >= 0 && m_error.empty(); }

    /// Appends bytes; false once anything has failed.
    bool write(void const* data, std::size_t bytes);
    bool write(std::string_view text) { return write(text.data(), text.size()); }

    /// Flushes the data to the disk and renames the file into place; false on any failure, the target
    /// then being left as it was.
    bool commit();
    /// As `commit`, but only where nothing exists under the target's name yet (a link included):
    /// otherwise false, the existing entry untouched, and `exists()` tells why.
    bool commitNew();
    /// Whether the last `commitNew` failed because the name was taken.
    bool exists() const { return m_exists; }

    /// The first failure, as a sentence naming the file; empty while all is well.
    std::string const& error() const { return m_error; }

private:
    bool flush();
    /// Flushes, syncs and closes the temporary file; false on failure.
    bool finish();
    bool fail(std::string const& what, int errorNumber);
    void discard();

    std::filesystem::path m_target;
    std::filesystem::path m_temporary;
    int m_fd = -1;
    std::string m_buffer;
    std::string m_error;
    bool m_exists = false;
};

}  // namespace Kalvenor
