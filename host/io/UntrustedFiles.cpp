/*
 * Opens, checks and reads image headers and the pixels they point to. `checkFile` reads the start
 * of a header, parses it, finds the pixel data and compares its size with what the header
 * describes; the `CheckedFile` it returns, with the header still open, is what `readFrames` takes.
 * `namedByAnotherHeader` runs the same `checkFile` over the other headers of a folder to learn
 * whether one of them uses a given data file. Types are checked on the opened descriptor as well
 * as by path, because a name can come to mean another file between two calls.
 */
#include "host/io/UntrustedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "host/io/MetaImage.h"
#include "host/io/MetaImageErrors.h"

namespace Kalvenor::MetaImageInternal {

namespace {

bool onlyWhitespace(std::string_view text) {
    // Empty text passes too, so a header may end right after its `ElementDataFile` line. The
    // `unsigned char` parameter matters: `std::isspace` is undefined for negative values.
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

void swapByteOrder(MemImage& image) {
    std::size_t const size = image.descriptor().typeSize();
    // One-byte elements have no byte order.
    if (size < 2) return;
    auto* bytes = static_cast<unsigned char*>(image.data());
    for (std::uint64_t i = 0, n = image.elementCount(); i < n; ++i)
        std::reverse(bytes + i * size, bytes + (i + 1) * size);
}

/// Whether the header file `candidate` names the file `data`, or may name it (see
/// `namedByAnotherHeader`); nothing when it cannot be looked at or read for want of open files or
/// memory or for an I/O error. A header that another writer replaces or removes while it is read
/// (its data file may go with it) is looked at again, as it is then.
std::optional<bool> headerMayName(fs::path const& candidate, struct stat const& data) {
    // Turns a failed `stat` into an answer: unknown when the error says nothing about the file, no
    // for ENOENT (a removed file or a dangling link), and yes for other errors, since the header
    // might then name any file.
    auto const gone = [](int errorNumber) -> std::optional<bool> {
        if (cannotTell(errorNumber)) return std::nullopt;
        return errorNumber != ENOENT;
    };
    constexpr int kLooks = 100;
    // Each look compares the file before and after the check. The limit stops a header that is
    // replaced again and again from holding the loop for ever; after 100 looks the answer is the
    // cautious yes.
    for (int look = 0; look < kLooks; ++look) {
        struct stat before {};
        if (::stat(candidate.c_str(), &before) != 0) return gone(errno);
        if (S_ISDIR(before.st_mode)) return false;
        // Anything else but a regular file is not even opened: a device may act on being opened.
        if (!S_ISREG(before.st_mode)) return true;
        std::string error;
        int readFailure = 0;
        std::optional<CheckedFile> const file = checkFile(candidate.string(), error, &readFailure);
        if (file) {
            struct stat named {};
            // Device and inode number together identify a file, so a link or another spelling of
            // the name still matches. LOCAL pixels lie in the header itself and name no other
            // file.
            return !file->header.isLocal() && ::stat(file->dataPath.c_str(), &named) == 0 &&
                   named.st_dev == data.st_dev && named.st_ino == data.st_ino;
        }
        if (cannotTell(readFailure)) return std::nullopt;
        struct stat after {};
        // A different inode means that the failure may belong to a file since replaced, so the new
        // one is looked at.
        if (::stat(candidate.c_str(), &after) != 0) return gone(errno);
        // The very header that was read, which the reader does not load.
        if (after.st_dev == before.st_dev && after.st_ino == before.st_ino) return true;
    }
    return true;
}

}  // namespace

std::optional<std::string> readFileStart(fs::path const& path, std::size_t maxBytes, bool followLinks,
                                         FileIdentity* opened, OpenFile* held, int* openError,
                                         int* readError) {
    // O_NONBLOCK lets the open of a pipe without a writer return at once, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_NOFOLLOW makes the open fail when the last
    // part of the path is a link.
    int const fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (openError) *openError = errno;
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) != 0 && readError) *readError = errno;
    // After a failed `fstat` the zeroed `info` is not of a regular file, so nothing is read and
    // nothing is returned.
    if (S_ISREG(info.st_mode)) {
        if (opened) *opened = FileIdentity::of(info);
        text.emplace();
        char buffer[16 * 1024];
        while (text && text->size() < maxBytes) {
            // A read may deliver less than asked, hence the loop. At the end of the file the text
            // simply stays shorter than `maxBytes`, and the caller has to compare sizes if that
            // matters.
            ssize_t const count = ::read(fd, buffer, std::min(sizeof buffer, maxBytes - text->size()));
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) {
                if (readError) *readError = errno;
                text.reset();
            }
            if (count <= 0) break;
            text->append(buffer, std::size_t(count));
        }
    }
    // Ownership of the descriptor passes to `held` only on success; otherwise it is closed here.
    if (text && held)
        *held = OpenFile(fd);
    else
        ::close(fd);
    return text;
}

std::optional<fs::path> resolveInHeaderFolder(fs::path const& headerPath, std::string const& name,
                                              std::string const& what, std::string& error,
                                              int* resolveError) {
    std::error_code ec;
    fs::path folder = headerPath.parent_path();
    if (folder.empty()) folder = ".";
    // Both paths are made canonical before they are compared, so links and ".." are already
    // resolved. If the folder fails, the second call is skipped and `ec` keeps the first error.
    fs::path const canonicalFolder = fs::canonical(folder, ec);
    fs::path const resolved = ec ? fs::path() : fs::canonical(folder / name, ec);
    if (ec) {
        if (resolveError) *resolveError = ec.value();
        error = what + " '" + name + "' not found";
        return std::nullopt;
    }
    fs::path const relative = resolved.lexically_relative(canonicalFolder);
    // For the folder "/a/b", the file "/a/b/x.raw" gives "x.raw" and is accepted, "/a/c.raw" gives
    // "../c.raw" and is refused, and the folder itself gives ".".
    if (relative.empty() || *relative.begin() == ".." || relative == ".") {
        error = what + " '" + name + "' lies outside the header's folder";
        return std::nullopt;
    }
    if (!fs::is_regular_file(resolved, ec)) {
        error = what + " '" + name + "' is not a regular file";
        return std::nullopt;
    }
    return resolved;
}

std::optional<std::string> readSmallRegularFile(fs::path const& path, std::uint64_t maxBytes,
                                                std::string& error, FileIdentity& opened, int& openError,
                                                int& readError) {
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) {
        openError = errno;
        error = "it cannot be opened: " + std::generic_category().message(errno);
        return std::nullopt;
    }
    struct stat info {};
    std::string text, problem;
    if (::fstat(fd, &info) != 0) {
        readError = errno;
        problem = "it cannot be read: " + std::generic_category().message(errno);
    } else if (!S_ISREG(info.st_mode)) {
        problem = "it is not a regular file";
    }
    opened = FileIdentity::of(info);
    char buffer[64 * 1024];
    while (problem.empty()) {
        ssize_t const count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) {
            readError = errno;
            problem = "it cannot be read: " + std::generic_category().message(errno);
        } else if (count == 0) {
            // Checked before appending, so `text` never grows past the limit. With a limit of
            // 100000, reads of 65536 and then 40000 bytes are refused at the second.
            break;
        } else if (text.size() + std::size_t(count) > maxBytes) {
            problem = "it is larger than " + std::to_string(maxBytes) + " bytes";
        } else {
            text.append(buffer, std::size_t(count));
        }
    }
    ::close(fd);
    if (!problem.empty()) {
        error = problem;
        return std::nullopt;
    }
    return text;
}

std::optional<CheckedFile> checkFile(std::string const& path, std::string& error, int* readFailure) {
    std::error_code ec;
    fs::path const headerPath(path);
    if (!fs::is_regular_file(headerPath, ec)) {
        error = "not a regular file";
        return std::nullopt;
    }
    std::uint64_t const headerFileSize = fs::file_size(headerPath, ec);
    // One byte more than the header limit is requested, at most 65537, so that the text passed to
    // `parse` can show that a file goes on past the limit.
    std::size_t const textSize =
        std::size_t(std::min<std::uint64_t>(headerFileSize, MetaImageHeader::kMaxHeaderBytes + 1));
    FileIdentity headerFile;
    OpenFile headerHeld;
    int openError = 0;
    int readError = 0;
    std::optional<std::string> text =
        ec ? std::nullopt
           : readFileStart(headerPath, textSize, true, &headerFile, &headerHeld, &openError, &readError);
    // Fewer bytes than the size just reported mean that the file shrank or was replaced in
    // between.
    if (!text || text->size() != textSize) {
        error = openError != 0 ? cannotOpen(headerPath, openError) : "the file cannot be read";
        if (readFailure) *readFailure = openError != 0 ? openError : readError;
        return std::nullopt;
    }
    std::optional<MetaImageHeader> header = MetaImageHeader::parse(*text, error, MetaImage::maxDataBytes());
    if (!header) return std::nullopt;

    CheckedFile file{*header, headerFile, std::move(headerHeld), headerPath, headerPath, header->textBytes};
    // Pixels that follow the header are read from the very file whose header was read (`readFrames`),
    // whatever has since been put in place under its name.
    std::uint64_t fileSize = headerFile.size;
    if (header->isLocal()) {
        if (header->headerSize != 0) {
            error = "HeaderSize cannot be combined with LOCAL data";
            return std::nullopt;
        }
    } else {
        // Beyond the limit `text` holds only the start of the file, so what follows could not be
        // checked in full; such a header is refused outright.
        if (headerFileSize > MetaImageHeader::kMaxHeaderBytes ||
            !onlyWhitespace(std::string_view(*text).substr(header->textBytes))) {
            error = "the header file goes on after ElementDataFile";
            return std::nullopt;
        }
        std::optional<fs::path> dataPath =
            resolveInHeaderFolder(headerPath, header->dataFile, "data file", error);
        if (!dataPath) return std::nullopt;
        file.dataPath = *dataPath;
        file.dataNamed = headerPath.parent_path() / header->dataFile;
        fileSize = fs::file_size(file.dataPath, ec);
        if (ec) {
            error = "data file '" + header->dataFile + "' cannot be read";
            return std::nullopt;
        }
        // With -1 the pixels are the last bytes: a 1000-byte file with 600 bytes of pixels starts
        // them at 400. The `min` keeps a file that is too short from wrapping the unsigned
        // difference; its offset becomes 0 and the size check below refuses it.
        file.dataOffset = header->headerSize == -1 ? fileSize - std::min(fileSize, header->dataBytes())
                                                   : std::uint64_t(header->headerSize);
    }
    std::uint64_t const expected = file.dataOffset + header->dataBytes();
    // Otherwise the size must match exactly: a `HeaderSize` of 128 and 600 bytes of pixels need a
    // file of 728 bytes, neither more nor less.
    if (fileSize != expected && !(header->headerSize == -1 && fileSize >= header->dataBytes())) {
        // The `min` again prevents wrapping: a 100-byte file with an offset of 128 is reported as
        // holding 0 bytes.
        error = "the pixel data holds " + std::to_string(fileSize - std::min(fileSize, file.dataOffset)) +
                " bytes where the header describes " + std::to_string(header->dataBytes());
        return std::nullopt;
    }
    return file;
}

std::vector<std::unique_ptr<MemImage>> readFrames(CheckedFile const& file, int frameCount,
                                                  std::string& error) {
    std::vector<std::unique_ptr<MemImage>> frames;
    // The pixels of a header with LOCAL data are read through the header file held open, so that a
    // header and pixels of two writes that replaced the file one after the other never pair. A
    // separate data file is opened without waiting, as the header is: a pipe put in its place since
    // it was checked is refused.
    OpenFile data;
    if (!file.header.isLocal()) {
        data = OpenFile(::open(file.dataPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (data.fd() < 0) {
            error = cannotOpen(file.dataNamed, errno);
            return {};
        }
        struct stat info {};
        if (::fstat(data.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
            error = "data file '" + file.header.dataFile + "' is not a regular file";
            return {};
        }
    }
    int const fd = file.header.isLocal() ? file.headerHeld.fd() : data.fd();
    std::uint64_t offset = file.dataOffset;
    // Advances the shared `offset`, so each frame begins where the last one ended: from 400,
    // frames of 300 bytes start at 400 and 700. `pread` ignores the descriptor's own position,
    // which reading the header has already moved.
    auto const readBytes = [&](char* to, std::uint64_t bytes) {
        while (bytes > 0) {
            ssize_t const count =
                ::pread(fd, to, std::size_t(std::min<std::uint64_t>(bytes, 1u << 30)), off_t(offset));
            if (count < 0 && errno == EINTR) continue;
            // Zero, the end of the file, counts as failure here because bytes are still owed.
            if (count <= 0) return false;
            to += count;
            offset += std::uint64_t(count);
            bytes -= std::uint64_t(count);
        }
        return true;
    };
    for (int f = 0; f < frameCount; ++f) {
        // Every byte is read from the file before the frame is handed out; a short read drops it.
        std::unique_ptr<MemImage> frame = MemImage::createUnfilled(file.header.frameDescriptor());
        // The null test comes first, since the other operand uses the frame. One failure discards
        // the frames already read too, so a caller gets all it asked for or none.
        if (!frame || !readBytes(static_cast<char*>(frame->data()), frame->byteSize())) {
            error = "the pixel data ends early";
            return {};
        }
        if (file.header.bigEndian) swapByteOrder(*frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::optional<bool> namedByAnotherHeader(fs::path const& folder, struct stat const& data,
                                         fs::path const& except) {
    std::error_code ec;
    bool unknown = false;
    // An error in opening or advancing the listing ends the loop with `ec` set, which the return
    // below must tell apart from a finished listing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path const& candidate = it->path();
        std::string extension = candidate.extension().string();
        // Lower case makes "SCAN.MHD" count as a header too.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if ((extension != ".mhd" && extension != ".mha") ||
            (!except.empty() && candidate.filename() == except.filename()))
            continue;
        std::optional<bool> const names = headerMayName(candidate, data);
        // A yes settles the question at once, whatever was unknown before it. An unknown is only
        // remembered, because a later header may still give a yes.
        if (names.value_or(false)) return true;
        unknown = unknown || !names;
    }
    // A no needs a complete listing and a definite no from each header looked at.
    if (ec || unknown) return std::nullopt;
    return false;
}

}  // namespace Kalvenor::MetaImageInternal
