#include "host/io/AtomicFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace Kalvenor {

namespace fs = std::filesystem;

namespace {

/// Writes are gathered up to this size, so that many small writes cost few system calls.
constexpr std::size_t kBufferBytes = 1 << 20;
/// Room left for the temporary name's additions within the 255 bytes a file name may have.
constexpr std::size_t kMaxTargetNameBytes = 200;
constexpr int kCreateAttempts = 100;

std::string randomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(generator()));
    return text;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(fs::path target) : m_target(std::move(target)) {
    fs::path folder = m_target.parent_path();
    if (folder.empty()) folder = ".";
    std::string const name = m_target.filename().string().substr(0, kMaxTargetNameBytes);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        fs::path const candidate = folder / ("." + name + "." + randomSuffix() + ".tmp");
        // O_EXCL with O_CREAT fails on any existing name, symbolic links included.
        m_fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (m_fd >= 0) {
            m_temporary = candidate;
            return;
        }
        if (errno != EEXIST) break;
    }
    fail("cannot create a temporary file beside", errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    discard();
}

bool AtomicFileWriter::write(void const* data, std::size_t bytes) {
    if (!good()) return false;
    if (m_buffer.size() + bytes > kBufferBytes && !flush()) return false;
    if (bytes < kBufferBytes) {
        m_buffer.append(static_cast<char const*>(data), bytes);
        return true;
    }
    // Large blocks (pixel data) go straight to the file.
    auto const* bytesLeft = static_cast<char const*>(data);
    while (bytes > 0) {
        ssize_t const written = ::write(m_fd, bytesLeft, bytes);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        bytesLeft += written;
        bytes -= std::size_t(written);
    }
    return true;
}

bool AtomicFileWriter::flush() {
    std::size_t done = 0;
    while (done < m_buffer.size()) {
        ssize_t const written = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("cannot write", errno);
        }
        done += std::size_t(written);
    }
    m_buffer.clear();
    return true;
}

bool AtomicFileWriter::finish() {
    if (!good() || !flush()) return false;
    // The data reaches the disk before the new name does, so that a crash cannot leave an empty file
    // where the previous one was.
    if (::fsync(m_fd) != 0) return fail("cannot write", errno);
    int const fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return fail("cannot write", errno);
    return true;
}

bool AtomicFileWriter::commit() {
    if (!finish()) return false;
    // rename() replaces the directory entry itself: a symbolic link at the target is replaced, not followed.
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return fail("cannot replace", errno);
    m_temporary.clear();
    return true;
}

bool AtomicFileWriter::commitNew() {
    m_exists = false;
    if (!finish()) return false;
    // Renamed only where the name is free, atomically. File systems without that form of rename
    // get a hard link made the same way, and the temporary name goes.
    bool placed =
        ::renameat2(AT_FDCWD, m_temporary.c_str(), AT_FDCWD, m_target.c_str(), RENAME_NOREPLACE) == 0;
    if (!placed && (errno == EINVAL || errno == ENOSYS)) {
        placed = ::link(m_temporary.c_str(), m_target.c_str()) == 0;
        if (placed) ::unlink(m_temporary.c_str());
    }
    if (!placed) {
        m_exists = errno == EEXIST;
        return fail("cannot create", errno);
    }
    m_temporary.clear();
    return true;
}

bool AtomicFileWriter::fail(std::string const& what, int errorNumber) {
    if (m_error.empty())
        m_error = what + " '" + m_target.string() + "': " + std::generic_category().message(errorNumber);
    discard();
    return false;
}

void AtomicFileWriter::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.empty()) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
    }
}

}  // namespace Kalvenor
