#include "host/io/MetaImage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/LU>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/PropertiesIO.h"
#include "host/core/util/StopSignals.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/factory/DataComponentFactory.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/AtomicFileWriter.h"
#include "host/io/MetaImageSeams.h"

namespace Kalvenor {

namespace fs = std::filesystem;

namespace {

constexpr char kCategory[] = "IO.MetaImage";
constexpr std::uint64_t kMaxSidecarBytes = 16 << 20;
/// A record of files in flight is a line or two; no more than this is read of one.
constexpr std::size_t kMaxRecordBytes = 16 * 1024;

std::atomic<std::uint64_t> g_maxDataBytes{MetaImageHeader::kDefaultMaxDataBytes};
std::atomic<void (*)(MetaImage::WriteStep)> g_writeStepHook{nullptr};
std::atomic<std::chrono::milliseconds> g_turnWaitLimit{MetaImage::kDefaultTurnWaitLimit};

void reachWriteStep(MetaImage::WriteStep step) {
    if (auto const hook = g_writeStepHook.load()) hook(step);
}

void logError(std::string const& what, std::string const& path, std::string const& reason) {
    KALVENOR_LOG(Log::Error, kCategory, what + " '" + path + "': " + reason);
}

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

/// A file descriptor, closed as the object ends.
class OpenFile {
public:
    OpenFile() = default;
    explicit OpenFile(int fd) : m_fd(fd) {}
    OpenFile(OpenFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept {
        if (this != &other) {
            close();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    ~OpenFile() { close(); }

    int fd() const { return m_fd; }

private:
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int m_fd = -1;
};

/// A header that passed every check, with where its pixels are.
struct CheckedFile {
    MetaImageHeader header;
    /// The header file whose text was read, and that file, held open: while it is, no other file
    /// gets its inode number, so a file of another write under its name never passes for it.
    FileIdentity headerFile;
    OpenFile headerHeld;
    /// The data file resolved (the header file for LOCAL data), and as the header names it beside
    /// itself, for errors.
    fs::path dataPath;
    fs::path dataNamed;
    std::uint64_t dataOffset = 0;
};

/// Whether a failure to open or create a file says that the process has run out of something
/// (open files, memory), not that the file or the folder is as it is.
bool outOfResources(int errorNumber) {
    return errorNumber == EMFILE || errorNumber == ENFILE || errorNumber == ENOMEM;
}

/// Whether a failure to open, read or stat a file leaves unknown what the file holds because the
/// process ran out of something or the device failed, not because of what the file is.
bool cannotTell(int errorNumber) {
    return outOfResources(errorNumber) || errorNumber == EIO;
}

/// Whether a failure to open or resolve a file says what the file is (not there, a link, not a
/// regular file, too large), not that this process may not or cannot read it.
bool saysWhatTheFileIs(int errorNumber) {
    return errorNumber == ENOENT || errorNumber == ENOTDIR || errorNumber == ELOOP || errorNumber == ENXIO ||
           errorNumber == ENODEV || errorNumber == EOPNOTSUPP || errorNumber == EOVERFLOW ||
           errorNumber == EFBIG;
}

std::string cannotOpen(fs::path const& path, int errorNumber) {
    return "cannot open '" + path.string() + "': " + std::generic_category().message(errorNumber);
}

std::string cannotRead(fs::path const& path, int errorNumber) {
    return "cannot read '" + path.string() + "': " + std::generic_category().message(errorNumber);
}

bool onlyWhitespace(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

/// At most the first `maxBytes` bytes of the regular file at `path` (a link to one only with
/// `followLinks`); nothing when it cannot be read. Opening never waits: a pipe or a device put in the
/// file's place is refused, not waited on. `opened`, when given, receives the file that was read, and
/// `held` that file, open; `openError` the error number of an open that failed, `readError` that of
/// a stat or a read of the opened file that failed.
std::optional<std::string> readFileStart(fs::path const& path, std::size_t maxBytes, bool followLinks,
                                         FileIdentity* opened = nullptr, OpenFile* held = nullptr,
                                         int* openError = nullptr, int* readError = nullptr) {
    int const fd =
        ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        if (openError) *openError = errno;
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (::fstat(fd, &info) != 0 && readError) *readError = errno;
    if (S_ISREG(info.st_mode)) {
        if (opened) *opened = FileIdentity::of(info);
        text.emplace();
        char buffer[16 * 1024];
        while (text && text->size() < maxBytes) {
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
    if (text && held)
        *held = OpenFile(fd);
    else
        ::close(fd);
    return text;
}

/// A file beside the header (`what` names its role in errors), resolved with its symbolic links; it must
/// be a regular file inside the (resolved) folder of the header. `resolveError`, when given, receives
/// the error number of a resolution that failed.
std::optional<fs::path> resolveInHeaderFolder(fs::path const& headerPath, std::string const& name,
                                              std::string const& what, std::string& error,
                                              int* resolveError = nullptr) {
    std::error_code ec;
    fs::path folder = headerPath.parent_path();
    if (folder.empty()) folder = ".";
    fs::path const canonicalFolder = fs::canonical(folder, ec);
    fs::path const resolved = ec ? fs::path() : fs::canonical(folder / name, ec);
    if (ec) {
        if (resolveError) *resolveError = ec.value();
        error = what + " '" + name + "' not found";
        return std::nullopt;
    }
    fs::path const relative = resolved.lexically_relative(canonicalFolder);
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

/// The whole content of a regular file of at most `maxBytes` bytes. Opening never blocks (a FIFO put in
/// the file's place between checks is refused, not waited on), the type is checked on the opened file,
/// and the size limit holds for the bytes actually read, not for what the file system reports.
/// `opened` receives the file that was opened, `openError` the error number of an open that failed,
/// `readError` that of a stat or a read of the opened file that failed.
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

/// The header at `path` and where its pixels are, checked; nothing, with `error` set, on failure.
/// `readFailure`, when given, receives the error number of an open or a read of the header file
/// that failed.
std::optional<CheckedFile> checkFile(std::string const& path, std::string& error,
                                     int* readFailure = nullptr) {
    std::error_code ec;
    fs::path const headerPath(path);
    if (!fs::is_regular_file(headerPath, ec)) {
        error = "not a regular file";
        return std::nullopt;
    }
    std::uint64_t const headerFileSize = fs::file_size(headerPath, ec);
    std::size_t const textSize =
        std::size_t(std::min<std::uint64_t>(headerFileSize, MetaImageHeader::kMaxHeaderBytes + 1));
    FileIdentity headerFile;
    OpenFile headerHeld;
    int openError = 0;
    int readError = 0;
    std::optional<std::string> text =
        ec ? std::nullopt
           : readFileStart(headerPath, textSize, true, &headerFile, &headerHeld, &openError, &readError);
    if (!text || text->size() != textSize) {
        error = openError != 0 ? cannotOpen(headerPath, openError) : "the file cannot be read";
        if (readFailure) *readFailure = openError != 0 ? openError : readError;
        return std::nullopt;
    }
    std::optional<MetaImageHeader> header = MetaImageHeader::parse(*text, error, g_maxDataBytes.load());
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
        file.dataOffset = header->headerSize == -1 ? fileSize - std::min(fileSize, header->dataBytes())
                                                   : std::uint64_t(header->headerSize);
    }
    std::uint64_t const expected = file.dataOffset + header->dataBytes();
    if (fileSize != expected && !(header->headerSize == -1 && fileSize >= header->dataBytes())) {
        error = "the pixel data holds " + std::to_string(fileSize - std::min(fileSize, file.dataOffset)) +
                " bytes where the header describes " + std::to_string(header->dataBytes());
        return std::nullopt;
    }
    return file;
}

void swapByteOrder(MemImage& image) {
    std::size_t const size = image.descriptor().typeSize();
    if (size < 2) return;
    auto* bytes = static_cast<unsigned char*>(image.data());
    for (std::uint64_t i = 0, n = image.elementCount(); i < n; ++i)
        std::reverse(bytes + i * size, bytes + (i + 1) * size);
}

/// Reads the first `frameCount` frames; empty (with `error` set) on failure.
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
    auto const readBytes = [&](char* to, std::uint64_t bytes) {
        while (bytes > 0) {
            ssize_t const count =
                ::pread(fd, to, std::size_t(std::min<std::uint64_t>(bytes, 1u << 30)), off_t(offset));
            if (count < 0 && errno == EINTR) continue;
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
        if (!frame || !readBytes(static_cast<char*>(frame->data()), frame->byteSize())) {
            error = "the pixel data ends early";
            return {};
        }
        if (file.header.bigEndian) swapByteOrder(*frame);
        frames.push_back(std::move(frame));
    }
    return frames;
}

std::shared_ptr<SharedImage> makeFrame(std::unique_ptr<MemImage> pixels, MetaImageHeader const& header,
                                       bool ignoreMatrix, bool ignoreSpacing) {
    if (ignoreSpacing) pixels->setSpacing(Eigen::Vector3d::Ones(), false);
    auto frame = std::make_shared<SharedImage>(std::move(pixels));
    if (!ignoreMatrix) frame->setMatrixToWorld(header.matrixToWorld());
    return frame;
}

constexpr std::string_view kDataFileEnd = ".raw";
constexpr std::string_view kRecordEnd = ".inflight";
constexpr std::string_view kKeptHeaderEnd = ".replaced";

std::string randomDigits() {
    // Seeded afresh in a process that fork made, which would otherwise draw its parent's names.
    thread_local std::mt19937_64 generator;
    thread_local pid_t seededIn = 0;
    if (seededIn != ::getpid()) {
        generator.seed(std::random_device{}());
        seededIn = ::getpid();
    }
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(generator()));
    return digits;
}

/// A data file name of its own for one write of the header `headerPath`: "<base name>.<16 hex
/// digits>.raw", the digits random.
std::string newDataFileName(fs::path const& headerPath) {
    return headerPath.stem().string() + "." + randomDigits() + std::string(kDataFileEnd);
}

/// Checks that the set can be written as one MetaImage and builds its header.
std::optional<MetaImageHeader> headerForSet(SharedImageSet const& set, fs::path const& path,
                                            std::string& error) {
    if (set.empty()) {
        error = "the image set has no frames";
        return std::nullopt;
    }
    SharedImage const* first = set.get(0);
    ImageDescriptor const descriptor = first->descriptor();
    for (int f = 1; f < set.size(); ++f) {
        if (!set.img(f)->descriptor().isApprox(descriptor) || !set.matrix(f).isApprox(first->matrix())) {
            error = "the frames differ in type, size, spacing or matrix";
            return std::nullopt;
        }
    }
    MetaImageHeader header;
    // Never fewer than three dimensions: a 2D header would drop the z spacing and the rotation's third axis.
    header.nDims = set.size() > 1 ? 4 : 3;
    header.dimSize = {descriptor.width, descriptor.height, descriptor.slices, set.size()};
    header.channels = descriptor.channels;
    header.pixelType = pixelTypeStoresAs<float>(descriptor.pixelType) ? Float : descriptor.pixelType;
    header.spacing = descriptor.spacing;
    header.modality = set.modality();
    header.dataFile = path.extension() == ".mha" ? "LOCAL" : newDataFileName(path);
    header.setMatrixToWorld(first->matrixToWorld());
    // The writer emits only what the reader accepts.
    if (!MetaImageHeader::parse(header.format(), error, g_maxDataBytes.load())) return std::nullopt;
    return header;
}

/// Whether `name` is "<base name of the header>.<16 lowercase hex digits>" followed by `end`.
bool hasWrittenNameForm(fs::path const& headerPath, std::string_view name, std::string_view end) {
    std::string const stem = headerPath.stem().string();
    constexpr std::size_t kDigits = 16;
    if (name.size() != stem.size() + 1 + kDigits + end.size() || name.compare(0, stem.size(), stem) != 0 ||
        name[stem.size()] != '.' || name.substr(name.size() - end.size()) != end)
        return false;
    return std::all_of(
        name.begin() + std::ptrdiff_t(stem.size() + 1), name.end() - std::ptrdiff_t(end.size()),
        [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); });
}

/// Whether `name` is a data file name that `newDataFileName` gives for this header.
bool isWrittenDataFileName(fs::path const& headerPath, std::string_view name) {
    return hasWrittenNameForm(headerPath, name, kDataFileEnd);
}

/// Whether `name` is the name of a record of files in flight (`InFlightRecord`) of this header:
/// ".<base name>.<16 hex digits>.inflight".
bool isRecordName(fs::path const& headerPath, std::string_view name) {
    return !name.empty() && name[0] == '.' && hasWrittenNameForm(headerPath, name.substr(1), kRecordEnd);
}

/// Whether `name` is a name under which a write of this header keeps the header it replaces
/// (`KeptHeader`): ".<base name>.<16 hex digits>.replaced".
bool isKeptHeaderName(fs::path const& headerPath, std::string_view name) {
    return !name.empty() && name[0] == '.' && hasWrittenNameForm(headerPath, name.substr(1), kKeptHeaderEnd);
}

/// The hidden file in a folder whose `flock` is the writers' turn there (`WritersTurn`).
constexpr char kTurnFileName[] = ".kalvenor-writers.lock";
/// The longest pause between two looks at a turn that another writer has.
constexpr std::chrono::milliseconds kLongestTurnPause{20};

std::atomic<int> g_turnFileCheckFailure{0};

/// fstat(2) of the file of a turn, or the failure that a test asks for.
int statTurnFile(int fd, struct stat& info) {
    if (int const failure = g_turnFileCheckFailure.load()) {
        errno = failure;
        return -1;
    }
    return ::fstat(fd, &info);
}

std::string describeDuration(std::chrono::milliseconds duration) {
    return duration.count() % 1000 == 0 ? std::to_string(duration.count() / 1000) + " s"
                                        : std::to_string(duration.count()) + " ms";
}

/// The turn that the writers of this program take, one at a time, at changing the images of a
/// folder: an exclusive `flock` on a hidden file of their own there, `kTurnFileName`. A lock on the
/// folder itself or on another file in it is someone else's (flock(1) keeping batch jobs apart, a
/// backup tool) and holds no writer up. The file is there only while a writer has the turn: that
/// writer removes it before it lets go, and a writer that then finds the file it locked gone or
/// replaced takes the turn afresh. It is opened read-only, never written, and used only as what the
/// writers make, an empty regular file: a link, a file with content or anything else of its name is
/// refused and stays, so that in a shared folder it may be any user's, cannot lead a writer
/// elsewhere and costs nobody a file. Where the folder cannot take the file, or its file system has
/// no such locks, writers go on without turns; a process that cannot open one more file fails.
///
/// A writer waits for the turn holding no stop signal, so that SIGINT or SIGTERM then ends the
/// process at once, before this write has changed anything; it holds them off
/// (`StopSignals::Hold`) from the moment it has the turn until the object ends. A writer held up
/// says so after a tenth of the wait limit and gives up once one holder has kept the turn for all
/// of it, as another writer that is stopped (Ctrl-Z) while it has the turn would otherwise hold it
/// up for ever. Each time the turn passes on, the count starts again: a writer queued behind
/// several long writes waits for as long as they take.
class WritersTurn {
public:
    WritersTurn() = default;
    ~WritersTurn() { release(); }
    WritersTurn(WritersTurn const&) = delete;
    WritersTurn& operator=(WritersTurn const&) = delete;

    /// Takes the turn in `folder` and holds off the stop signals. False, with `error` saying why and
    /// no signal held off, when one holder kept the turn for the wait limit, its file is no file of
    /// this program's, or it cannot be opened.
    bool take(fs::path const& folder, std::string& error) {
        m_path = folder / kTurnFileName;
        // O_PATH asks for no permission on the folder itself: the entries are reached through it.
        m_folderFd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (m_folderFd < 0 && outOfResources(errno)) {
            error =
                "cannot open the folder '" + folder.string() + "': " + std::generic_category().message(errno);
            return false;
        }
        std::chrono::milliseconds const limit = g_turnWaitLimit.load();
        auto heldSince = std::chrono::steady_clock::now();
        std::chrono::milliseconds pause{1};
        bool told = false;
        for (;;) {
            m_hold.emplace();
            Attempt const result = attempt(error);
            if (result == Attempt::Taken) {
                m_held = true;
                return true;
            }
            m_hold.reset();
            if (result == Attempt::Failed) return false;
            auto const now = std::chrono::steady_clock::now();
            if (m_passedOn) heldSince = now;
            m_passedOn = false;
            if (now - heldSince >= limit) {
                error = "the turn to write into the folder did not come within " + describeDuration(limit) +
                        ": another writer holds '" + m_path.string() + "'";
                return false;
            }
            if (!told && now - heldSince >= limit / 10) {
                KALVENOR_LOG(Log::Warning, kCategory,
                             "Waiting for the turn to write into '" + folder.string() +
                                 "', which another writer holds ('" + m_path.string() +
                                 "'); giving up if it keeps it for " + describeDuration(limit));
                told = true;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, kLongestTurnPause);
        }
    }

    /// Lets go of the turn, then reaches the write step `TurnReleased`; the stop signals stay held
    /// off until the object ends.
    void release() {
        if (m_fd >= 0) {
            // Removed while still held, and only while it is the file held (and still empty): a
            // writer waiting for it then finds its file gone and takes the turn afresh.
            struct stat held {};
            struct stat named {};
            if (m_taken && ::fstat(m_fd, &held) == 0 && held.st_size == 0 &&
                ::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                ::unlinkat(m_folderFd, kTurnFileName, 0);
            ::close(m_fd);
            m_fd = -1;
        }
        m_taken = false;
        if (m_folderFd >= 0) ::close(m_folderFd);
        m_folderFd = -1;
        if (std::exchange(m_held, false)) reachWriteStep(MetaImage::WriteStep::TurnReleased);
    }

private:
    enum class Attempt { Taken, Busy, Failed };

    /// One look at the turn, without waiting. Sets `m_passedOn` when it finds that the turn has
    /// passed from one writer to another since the last look.
    Attempt attempt(std::string& error) {
        if (m_folderFd < 0) return Attempt::Taken;
        constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
        constexpr int kOpenAttempts = 100;
        for (int round = 0; round < kOpenAttempts; ++round) {
            if (m_fd < 0) {
                m_fd = ::openat(m_folderFd, kTurnFileName, kFlags);
                // The file was made here and locked at once (or its file system has no such locks):
                // no other writer can have had its turn at it, so it is still the file of that name.
                bool madeHere = false;
                if (m_fd < 0 && errno == ENOENT) {
                    m_fd = ::openat(m_folderFd, kTurnFileName, kFlags | O_CREAT | O_EXCL, 0444);
                    if (m_fd < 0 && errno == EEXIST) continue;
                    // A folder that takes no new file.
                    if (m_fd < 0 && !outOfResources(errno)) return Attempt::Taken;
                    if (m_fd >= 0) {
                        madeHere = ::flock(m_fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
                        // Whatever this process's umask, every writer of the folder can open it.
                        ::fchmod(m_fd, 0444);
                    }
                }
                // Another user's, that this user may not open: its writer removes it.
                if (m_fd < 0 && errno == EACCES) {
                    noticeNamedFile();
                    return Attempt::Busy;
                }
                if (m_fd < 0) {
                    int const reason = errno;
                    error = reason == ELOOP ? "'" + m_path.string() +
                                                  "' is not a file of this program's: it is a symbolic link"
                            : reason == ENXIO || reason == ENODEV || reason == EOPNOTSUPP
                                ? "'" + m_path.string() + "' is not a file of this program's: " +
                                      std::generic_category().message(reason)
                                : "cannot open '" + m_path.string() +
                                      "': " + std::generic_category().message(reason);
                    return Attempt::Failed;
                }
                struct stat info {};
                if (statTurnFile(m_fd, info) != 0) {
                    error = cannotRead(m_path, errno);
                    // A failed write leaves no file of its own.
                    if (madeHere) ::unlinkat(m_folderFd, kTurnFileName, 0);
                    return Attempt::Failed;
                }
                if (!S_ISREG(info.st_mode) || info.st_size != 0) {
                    error = "'" + m_path.string() + "' is not a file of this program's: " +
                            (S_ISREG(info.st_mode) ? "it is not empty" : "it is not a regular file");
                    return Attempt::Failed;
                }
            }
            if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && (errno == EWOULDBLOCK || errno == EINTR))
                return Attempt::Busy;
            // Locked, or on a file system without such locks.
            struct stat held {};
            struct stat named {};
            if (::fstat(m_fd, &held) == 0 &&
                ::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                m_taken = true;
                return Attempt::Taken;
            }
            // The writer before removed the file as it let go. The file stayed open here, so no
            // new file can have its inode number: it was that writer's turn that ended.
            m_passedOn = true;
            ::close(m_fd);
            m_fd = -1;
        }
        return Attempt::Busy;
    }

    /// Notes which file the folder names now, when this writer cannot open it: another file than
    /// at the last look (another inode number, or the same one made anew) is another writer's turn.
    void noticeNamedFile() {
        struct stat named {};
        if (::fstatat(m_folderFd, kTurnFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) return;
        if (m_seen && (m_seen->st_ino != named.st_ino || m_seen->st_ctim.tv_sec != named.st_ctim.tv_sec ||
                       m_seen->st_ctim.tv_nsec != named.st_ctim.tv_nsec))
            m_passedOn = true;
        m_seen = named;
    }

    fs::path m_path;
    int m_folderFd = -1;
    int m_fd = -1;
    /// `m_fd` is this writer's turn, which it removes as it lets go.
    bool m_taken = false;
    /// `take` succeeded and the turn has not been let go since (on a file system without locks too).
    bool m_held = false;
    /// The turn passed from one writer to another since the wait limit last started counting.
    bool m_passedOn = false;
    /// The file the folder named when this writer last could not open it.
    std::optional<struct stat> m_seen;
    std::optional<StopSignals::Hold> m_hold;
};

/// What a header file that is about to be replaced or removed holds.
struct ExistingHeader {
    /// The header was read (a regular file, not a link, with a header the reader accepts).
    std::optional<MetaImageHeader> header;
    /// Its text is exactly what this writer writes for those fields (and the writer writes no header
    /// size and no big-endian data), so this program wrote it.
    bool writtenHere = false;
    /// Why the file could not be opened or read for want of open files or memory, or for an I/O
    /// error (empty when it was, or when what it is kept it from being read): nothing then tells
    /// whose data file it names.
    std::string failure;
};

ExistingHeader readExistingHeader(fs::path const& headerPath) {
    ExistingHeader existing;
    int openError = 0;
    int readError = 0;
    std::optional<std::string> text = readFileStart(headerPath, MetaImageHeader::kMaxHeaderBytes, false,
                                                    nullptr, nullptr, &openError, &readError);
    if (cannotTell(openError))
        existing.failure = cannotOpen(headerPath, openError);
    else if (readError != 0)
        existing.failure = cannotRead(headerPath, readError);
    std::string error;
    if (text)
        existing.header = MetaImageHeader::parse(*text, error, std::numeric_limits<std::uint64_t>::max());
    if (existing.header) {
        std::string_view const headerText = std::string_view(*text).substr(0, existing.header->textBytes);
        existing.writtenHere = headerText == existing.header->format() && existing.header->headerSize == 0 &&
                               !existing.header->bigEndian;
        // A separate header is nothing but its text.
        if (!existing.header->isLocal() && text->size() != existing.header->textBytes)
            existing.writtenHere = false;
    }
    return existing;
}

/// Whether the header file `candidate` names the file `data`, or may name it (see
/// `namedByAnotherHeader`); nothing when it cannot be looked at or read for want of open files or
/// memory or for an I/O error. A header that another writer replaces or removes while it is read
/// (its data file may go with it) is looked at again, as it is then.
std::optional<bool> headerMayName(fs::path const& candidate, struct stat const& data) {
    auto const gone = [](int errorNumber) -> std::optional<bool> {
        if (cannotTell(errorNumber)) return std::nullopt;
        return errorNumber != ENOENT;
    };
    constexpr int kLooks = 100;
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
            return !file->header.isLocal() && ::stat(file->dataPath.c_str(), &named) == 0 &&
                   named.st_dev == data.st_dev && named.st_ino == data.st_ino;
        }
        if (cannotTell(readFailure)) return std::nullopt;
        struct stat after {};
        if (::stat(candidate.c_str(), &after) != 0) return gone(errno);
        // The very header that was read, which the reader does not load.
        if (after.st_dev == before.st_dev && after.st_ino == before.st_ino) return true;
    }
    return true;
}

/// Whether a header file in `folder` other than `except` (none when empty) names the file `data`
/// (compared as files: a link to it, or a name written differently, counts too). A header names a
/// file only as the reader reads it (`checkFile`): one that the reader does not load (one of another
/// program's dialect, a compressed one, one past the limits, one that goes on after its data file's
/// name, one whose data file is missing or of another size, a pipe or a device named like a
/// header) might name any file: the answer is then yes. A folder or a dangling link named like a
/// header names nothing. Nothing when no header names it for certain and the folder cannot be
/// listed to the end, or a header there cannot be read for want of open files or memory or for an
/// I/O error.
std::optional<bool> namedByAnotherHeader(fs::path const& folder, struct stat const& data,
                                         fs::path const& except) {
    std::error_code ec;
    bool unknown = false;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        fs::path const& candidate = it->path();
        std::string extension = candidate.extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if ((extension != ".mhd" && extension != ".mha") ||
            (!except.empty() && candidate.filename() == except.filename()))
            continue;
        std::optional<bool> const names = headerMayName(candidate, data);
        if (names.value_or(false)) return true;
        unknown = unknown || !names;
    }
    if (ec || unknown) return std::nullopt;
    return false;
}

fs::path folderOf(fs::path const& headerPath) {
    fs::path folder = headerPath.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

/// The data file of a header that is replaced or removed, as found now, when this program wrote it:
/// the header was written here, and the file (a regular file, not a link) has the name this writer
/// gives and the size of that header's pixels. Nothing for any other file; nothing, with `failure`
/// set, when the file cannot be looked at for want of memory or for an I/O error.
std::optional<struct stat> writtenDataFileOf(fs::path const& headerPath, ExistingHeader const& existing,
                                             std::string& failure) {
    if (!existing.writtenHere || !existing.header || existing.header->isLocal() ||
        !isWrittenDataFileName(headerPath, existing.header->dataFile))
        return std::nullopt;
    fs::path const data = folderOf(headerPath) / existing.header->dataFile;
    struct stat info {};
    if (::lstat(data.c_str(), &info) != 0) {
        if (cannotTell(errno)) failure = cannotRead(data, errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode) || std::uint64_t(info.st_size) != existing.header->dataBytes())
        return std::nullopt;
    return info;
}

/// Removes the data file of a header that was replaced or removed, when it is certain that it is
/// this program's and nothing else uses it: it is `writtenDataFileOf` the header, and no other
/// header in the folder names it. A user's file named by a header that merely looks like ours stays.
/// False when it cannot tell (the file cannot be looked at, or the folder cannot be listed): the
/// file then stays, and the record of files in flight that names it should stay too, for the next
/// write to remove it.
bool removeDataFileOf(fs::path const& headerPath, ExistingHeader const& existing) {
    std::string failure;
    std::optional<struct stat> const info = writtenDataFileOf(headerPath, existing, failure);
    if (!info) return failure.empty();
    std::optional<bool> const named = namedByAnotherHeader(folderOf(headerPath), *info, headerPath);
    if (!named) return false;
    if (!*named) ::unlink((folderOf(headerPath) / existing.header->dataFile).c_str());
    return true;
}

/// A file as an `InFlightRecord` names it.
struct RecordedFile {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::string name;

    RecordedFile() = default;
    RecordedFile(FileIdentity const& file, std::string fileName)
        : device(file.device), inode(file.inode), size(file.size), name(std::move(fileName)) {}
    FileIdentity identity() const { return {device, inode, size}; }
};

/// A hidden file beside a header, ".<base name>.<16 hex digits>.inflight", that names the files a
/// write or a removal of the header puts at stake while it changes the folder. A write names, before
/// it changes anything, its new data file, its new header and its new components file (all three
/// numbers 0 where it leaves none), and later the data file of the header it replaces and the name
/// under which it keeps that header (`KeptHeader`), before that header goes; a removal names the
/// data file of the header it removes. A process killed in between leaves a data file named by no
/// header, the kept header, or a header of its own beside the components file of another write, and
/// the record with it: the next write of the image removes the record, such a data file and the
/// kept header (`removeWhatStoppedWritesLeft`), and until then the reader leaves that components
/// file out (`loadComponents`). The record is held (`flock`) from before its first byte until it is
/// removed, as the write ends, so a record that nobody holds is one of a process that ended half-way,
/// or one a write that failed after replacing its header left on purpose (`keep`).
///
/// One line per file: device, inode number, size in bytes and name, separated by single spaces.
class InFlightRecord {
public:
    InFlightRecord() = default;
    ~InFlightRecord() {
        // The name goes while the record is still held, so that nobody takes it for a left one.
        if (m_fd < 0) return;
        if (!m_kept) ::unlink(m_path.c_str());
        ::close(m_fd);
    }
    InFlightRecord(InFlightRecord const&) = delete;
    InFlightRecord& operator=(InFlightRecord const&) = delete;

    /// Creates the record of the header `headerPath`, held, with the files `files` in it.
    bool create(fs::path const& headerPath, std::vector<RecordedFile> const& files, std::string& error) {
        constexpr int kCreateAttempts = 100;
        for (int attempt = 0; attempt < kCreateAttempts && m_fd < 0; ++attempt) {
            m_path = folderOf(headerPath) /
                     ("." + headerPath.stem().string() + "." + randomDigits() + std::string(kRecordEnd));
            m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (m_fd < 0 && errno != EEXIST) break;
            // The record is made while the stop signals are held off, so it never waits for a lock:
            // one that another process took on the new file in the instant since it was created
            // (another writer looking for records left behind) costs this name, not a wait.
            if (m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
                ::unlink(m_path.c_str());
                ::close(m_fd);
                m_fd = -1;
                errno = EWOULDBLOCK;
            }
        }
        if (m_fd < 0) {
            error = "cannot create '" + m_path.string() + "': " + std::generic_category().message(errno);
            return false;
        }
        return add(files, error);
    }

    /// Adds the files `files` to the record.
    bool add(std::vector<RecordedFile> const& files, std::string& error) {
        std::string lines;
        for (RecordedFile const& file : files)
            lines += std::to_string(file.device) + " " + std::to_string(file.inode) + " " +
                     std::to_string(file.size) + " " + file.name + "\n";
        // One write: a process killed while it writes lines this short has written all of them or
        // nothing.
        ssize_t written = -1;
        while ((written = ::write(m_fd, lines.data(), lines.size())) < 0 && errno == EINTR) {
        }
        if (written == ssize_t(lines.size())) return true;
        error = "cannot write '" + m_path.string() + "': " +
                (written < 0 ? std::generic_category().message(errno) : std::string("the disk is full"));
        return false;
    }

    /// Leaves the record in place when the object ends, for the next write of the image to remove.
    void keep() { m_kept = true; }

    /// The files named by the record text `text`, its complete lines only.
    static std::vector<RecordedFile> read(std::string_view text) {
        std::vector<RecordedFile> files;
        for (std::size_t lineEnd; (lineEnd = text.find('\n')) != std::string_view::npos;
             text.remove_prefix(lineEnd + 1)) {
            std::string_view line = text.substr(0, lineEnd);
            RecordedFile file;
            bool complete = true;
            for (std::uint64_t* number : {&file.device, &file.inode, &file.size}) {
                std::size_t const space = line.find(' ');
                auto const [end, ec] =
                    std::from_chars(line.data(), line.data() + std::min(space, line.size()), *number);
                complete = complete && space != std::string_view::npos && ec == std::errc() &&
                           end == line.data() + space;
                line.remove_prefix(std::min(line.size(), space + 1));
            }
            file.name = std::string(line);
            if (complete) files.push_back(std::move(file));
        }
        return files;
    }

private:
    fs::path m_path;
    int m_fd = -1;
    bool m_kept = false;
};

/// The header file that a write replaces, kept under a hidden name of its own,
/// ".<base name>.<16 hex digits>.replaced" (a second link to it, or to the symbolic link that the
/// header is), from just before the new header goes in place until the write's components file has
/// followed it: a write whose components file cannot follow puts it back, and the folder is as it
/// was. The write's record names it before it is made (`InFlightRecord`), so that where a kill
/// leaves it, the next write of the image removes it. Where the file system cannot give the header
/// a second name, nothing is kept, and such a write that fails at its components file leaves its
/// header in place (the reader then leaves the components file out, as after a kill).
class KeptHeader {
public:
    KeptHeader() = default;
    ~KeptHeader() { drop(); }
    KeptHeader(KeptHeader const&) = delete;
    KeptHeader& operator=(KeptHeader const&) = delete;

    /// Keeps what is at `headerPath` now (nothing when there is nothing; a folder is not kept, as no
    /// header replaces one). False, with `error` set, only when the record cannot name it.
    bool keep(fs::path const& headerPath, InFlightRecord& record, std::string& error) {
        m_header = headerPath;
        struct stat info {};
        if (::lstat(headerPath.c_str(), &info) != 0) {
            m_nothingThere = errno == ENOENT;
            return true;
        }
        if (S_ISDIR(info.st_mode)) return true;
        std::string const name =
            "." + headerPath.stem().string() + "." + randomDigits() + std::string(kKeptHeaderEnd);
        if (!record.add({RecordedFile(FileIdentity::of(info), name)}, error)) return false;
        fs::path const kept = folderOf(headerPath) / name;
        // The entry itself, not what a symbolic link there points to.
        if (::linkat(AT_FDCWD, headerPath.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) m_kept = kept;
        return true;
    }

    /// Once the new header `placed` is in place, puts back what it replaced: the kept header, or no
    /// header where there was none. False, with the reason appended to `error`, when it cannot.
    bool putBack(AtomicFileWriter::Identity const& placed, std::string& error) {
        if (!m_kept.empty()) {
            if (::rename(m_kept.c_str(), m_header.c_str()) == 0) {
                m_kept.clear();
                return true;
            }
            error += "; the header it replaced cannot be put back: " + std::generic_category().message(errno);
            return false;
        }
        if (m_nothingThere) {
            // Only this write's header goes, not one that someone put in its place meanwhile.
            struct stat now {};
            if (::lstat(m_header.c_str(), &now) == 0 && std::uint64_t(now.st_dev) == placed.device &&
                std::uint64_t(now.st_ino) == placed.inode && ::unlink(m_header.c_str()) == 0)
                return true;
            error += "; its header cannot be removed again";
            return false;
        }
        error += "; the header it replaced could not be kept, and its own stays";
        return false;
    }

    /// Lets the kept header go, once the write no longer needs it. False when it cannot be removed.
    bool drop() {
        if (m_kept.empty()) return true;
        bool const removed = ::unlink(m_kept.c_str()) == 0 || errno == ENOENT;
        m_kept.clear();
        return removed;
    }

private:
    fs::path m_header;
    /// The hidden name of the kept header; empty while none is kept.
    fs::path m_kept;
    /// Nothing was at the header's name before.
    bool m_nothingThere = false;
};

/// Removes what writes and removals of the header `headerPath` left behind when their process was
/// killed half-way: for each record of theirs (`InFlightRecord`) that no process holds any more,
/// each data file it names that is still the very file it names (device, inode number and size),
/// with a data file name of this header, and that no header in the folder names, and each header
/// kept by a write (`KeptHeader`) that is still the very file it names; then the record, unless it
/// could not tell for one of those files (the record or the file cannot be read, or the folder
/// cannot be listed), which is then left for the next write. Anything else stays.
void removeWhatStoppedWritesLeft(fs::path const& headerPath) {
    fs::path const folder = folderOf(headerPath);
    DIR* const entries = ::opendir(folder.c_str());
    if (!entries) return;
    std::vector<std::string> records;
    while (dirent const* entry = ::readdir(entries))
        if (isRecordName(headerPath, entry->d_name)) records.emplace_back(entry->d_name);
    int const folderFd = ::dirfd(entries);
    for (std::string const& name : records) {
        int const fd = AtomicFileWriter::openLeftover(folderFd, name.c_str());
        if (fd < 0) continue;
        std::string text;
        char buffer[4096];
        bool undecided = false;
        while (text.size() < kMaxRecordBytes) {
            ssize_t const count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            undecided = count < 0;
            if (count <= 0) break;
            text.append(buffer, std::size_t(count));
        }
        for (RecordedFile const& file : InFlightRecord::read(text)) {
            bool const dataFile = isWrittenDataFileName(headerPath, file.name);
            if (!dataFile && !isKeptHeaderName(headerPath, file.name)) continue;
            struct stat info {};
            if (::fstatat(folderFd, file.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                undecided = undecided || cannotTell(errno);
                continue;
            }
            if (FileIdentity::of(info) != file.identity() || S_ISDIR(info.st_mode) ||
                (dataFile && !S_ISREG(info.st_mode)))
                continue;
            if (dataFile) {
                std::optional<bool> const named = namedByAnotherHeader(folder, info, fs::path());
                undecided = undecided || !named;
                if (!named || *named) continue;
            }
            ::unlinkat(folderFd, file.name.c_str(), 0);
        }
        if (!undecided) ::unlinkat(folderFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(entries);
}

/// The name of the file beside an image that holds its data components: "<base name>.components".
std::string sidecarName(fs::path const& imagePath) {
    return imagePath.stem().string() + ".components";
}

/// Components registered by plug-ins first, then the host's own kinds.
std::unique_ptr<DataComponentBase> createComponent(std::string const& id) {
    if (auto component = DataComponentFactory::get().create(id)) return component;
    if (id == "LabelDataComponent") return std::make_unique<LabelDataComponent>();
    if (id == "DisplayOptions2d") return std::make_unique<DisplayOptions2d>();
    if (id == "DisplayOptions3d") return std::make_unique<DisplayOptions3d>();
    if (id == "ImageInfoDataComponent") return std::make_unique<ImageInfoDataComponent>();
    if (id == "HistogramDataComponent") return std::make_unique<HistogramDataComponent>();
    return nullptr;
}

/// The components file that a record of files in flight expects beside the header file it names.
struct RecordedComponents {
    /// The record's path.
    fs::path record;
    /// The record could not be read, so it may name the header.
    bool unreadable = false;
    /// The components files it names (all numbers 0: none).
    std::vector<FileIdentity> components;
};

/// The records of files in flight beside the header `headerPath` that name the header file `header`,
/// which a write of theirs then put in place, or that cannot be read. Entries that are no regular
/// files are no records. Nothing, with `error` set, when the process cannot open the folder or a
/// record for want of open files or memory: it cannot tell then whether a record names the header.
std::optional<std::vector<RecordedComponents>> recordsNaming(fs::path const& headerPath,
                                                             FileIdentity const& header, std::string& error) {
    std::vector<RecordedComponents> found;
    fs::path const folder = folderOf(headerPath);
    DIR* const entries = ::opendir(folder.c_str());
    if (!entries && outOfResources(errno)) {
        error = "cannot open the folder '" + folder.string() + "': " + std::generic_category().message(errno);
        return std::nullopt;
    }
    if (!entries) return found;
    std::string const headerName = headerPath.filename().string();
    std::string const componentsName = sidecarName(headerPath);
    int const folderFd = ::dirfd(entries);
    while (dirent const* entry = ::readdir(entries)) {
        if (!isRecordName(headerPath, entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
            continue;
        RecordedComponents record{folder / entry->d_name, false, {}};
        int openError = 0;
        std::optional<std::string> const text =
            readFileStart(record.record, kMaxRecordBytes, false, nullptr, nullptr, &openError);
        if (!text && outOfResources(openError)) {
            error = cannotOpen(record.record, openError);
            ::closedir(entries);
            return std::nullopt;
        }
        if (!text) {
            record.unreadable = true;
            found.push_back(std::move(record));
            continue;
        }
        bool namesHeader = false;
        for (RecordedFile const& file : InFlightRecord::read(*text)) {
            namesHeader = namesHeader || (file.name == headerName && file.identity() == header);
            if (file.name == componentsName) record.components.push_back(file.identity());
        }
        if (namesHeader) found.push_back(std::move(record));
    }
    ::closedir(entries);
    return found;
}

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
                    std::string& failure) {
    std::string const name = sidecarName(imagePath);
    fs::path const path = imagePath.parent_path() / name;
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return true;
    std::optional<std::vector<RecordedComponents>> const records = recordsNaming(imagePath, header, failure);
    if (!records) return false;
    std::string error;
    std::optional<std::string> text;
    FileIdentity components;
    int openError = 0;
    int readError = 0;
    if (std::optional<fs::path> resolved =
            resolveInHeaderFolder(imagePath, name, "components file", error, &openError))
        text = readSmallRegularFile(*resolved, kMaxSidecarBytes, error, components, openError, readError);
    if (openError != 0 && !saysWhatTheFileIs(openError)) {
        failure = cannotOpen(path, openError);
        return false;
    }
    if (readError != 0) {
        failure = cannotRead(path, readError);
        return false;
    }
    std::unique_ptr<Properties> properties;
    if (text && text->empty())
        error = "it is empty";
    else if (text && !(properties = PropertiesIO::loadFromString(*text)))
        error = "it is not a properties text";
    if (!properties) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Ignoring unreadable data components '" + path.string() + "': " + error);
        return true;
    }
    std::string mismatch;
    struct stat now {};
    if (::stat(imagePath.c_str(), &now) != 0 || FileIdentity::of(now) != header)
        mismatch = "the image was written again while it was read";
    for (RecordedComponents const& record : *records) {
        if (!mismatch.empty()) break;
        if (record.unreadable)
            mismatch = "the record of a write of the image in flight, '" + record.record.string() +
                       "', cannot be read";
        else if (std::find(record.components.begin(), record.components.end(), components) ==
                 record.components.end())
            mismatch = "they are not those of the header, whose write did not finish ('" +
                       record.record.string() + "')";
    }
    if (!mismatch.empty()) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Leaving out the data components '" + path.string() + "': " + mismatch);
        return true;
    }
    set.components().configure(properties.get(), createComponent);
    return true;
}

/// The text of the file of the set's saved components; empty when it has none. Nothing (with
/// `error` set) when they cannot be written as text.
std::optional<std::string> componentsText(SharedImageSet const& set, std::string& error) {
    Properties properties("components");
    set.components().configuration(&properties);
    if (properties.subProperties().empty()) return std::string();
    std::string text = PropertiesIO::saveToString(properties);
    if (text.empty()) {
        error = "the data components cannot be written as text";
        return std::nullopt;
    }
    return text;
}

/// Why the components file of a write could not follow its header, as far as can be seen before the
/// header goes in place: a folder in its place, which no file replaces (a write without components
/// leaves a folder there, which the reader never takes for a components file). Empty when none.
std::string componentsPlaceProblem(fs::path const& imagePath, bool withComponents) {
    fs::path const path = folderOf(imagePath) / sidecarName(imagePath);
    struct stat info {};
    if (withComponents && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return "cannot replace '" + path.string() + "': " + std::generic_category().message(EISDIR);
    return {};
}

/// Puts the components file that `out` wrote in place beside the image; without one, removes the
/// earlier one (a link itself, not its target; a folder of that name, which the reader never takes
/// for one, stays).
bool placeComponents(fs::path const& imagePath, std::optional<AtomicFileWriter>& out, std::string& error) {
    if (out) {
        if (out->commit()) return true;
        error = out->error();
        return false;
    }
    fs::path const path = folderOf(imagePath) / sidecarName(imagePath);
    if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == EISDIR) return true;
    error = "cannot remove '" + path.string() + "': " + std::generic_category().message(errno);
    return false;
}

}  // namespace

std::uint64_t MetaImage::maxDataBytes() {
    return g_maxDataBytes.load();
}

void MetaImage::setMaxDataBytes(std::uint64_t bytes) {
    g_maxDataBytes.store(bytes);
}

std::unique_ptr<SharedImageSet> MetaImage::load(std::string const& path, std::string* reason) {
    std::string error;
    std::optional<CheckedFile> file = checkFile(path, error);
    std::vector<std::unique_ptr<MemImage>> frames;
    if (file) frames = readFrames(*file, file->header.frames(), error);
    auto set = std::make_unique<SharedImageSet>();
    if (!frames.empty()) {
        for (auto& pixels : frames) set->add(makeFrame(std::move(pixels), file->header, false, false));
        set->setModality(file->header.modality);
        set->setName(fs::path(path).stem().string());
    }
    if (frames.empty() || !loadComponents(path, file->headerFile, *set, error)) {
        logError("Cannot read MetaImage", path, error);
        if (reason) *reason = error;
        return nullptr;
    }
    return set;
}

std::shared_ptr<SharedImage> MetaImage::loadSharedImage(std::string const& path, MetaImageHeader* header,
                                                        bool ignoreMatrix, bool ignoreSpacing,
                                                        bool headerOnly, bool* result) {
    if (result) *result = false;
    std::string error;
    std::optional<CheckedFile> file = checkFile(path, error);
    if (file && header) *header = file->header;
    std::vector<std::unique_ptr<MemImage>> frames;
    if (file && !headerOnly) frames = readFrames(*file, 1, error);
    if (!file || (!headerOnly && frames.empty())) {
        logError("Cannot read MetaImage", path, error);
        return nullptr;
    }
    if (result) *result = true;
    if (headerOnly) return nullptr;
    return makeFrame(std::move(frames.front()), file->header, ignoreMatrix, ignoreSpacing);
}

bool MetaImage::save(SharedImageSet const& set, std::string const& path, bool compressed) {
    fs::path const headerPath(path);
    std::string error;
    if (headerPath.extension() != ".mhd" && headerPath.extension() != ".mha") {
        logError("Cannot write MetaImage", path, "the file name must end with .mhd or .mha");
        return false;
    }
    std::optional<MetaImageHeader> header = headerForSet(set, headerPath, error);
    if (!header) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    if (compressed)
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Compression is not available; writing '" + path + "' uncompressed");

    // Every file goes in place only once it is complete, so that a link in the folder is replaced
    // rather than written through, and a failed save leaves the older files whole. The pixels go to a
    // data file of this write's own, in place before the header that names it; the components go
    // in place after it.
    fs::path const folder = folderOf(headerPath);
    std::optional<std::string> const components = componentsText(set, error);
    if (!components) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    std::optional<AtomicFileWriter> rawOut;
    if (!header->isLocal()) {
        // Data files of writes stopped half-way, where they could not be written unnamed.
        AtomicFileWriter::removeStaleTemporaries(
            folder, [&headerPath](std::string_view name) { return isWrittenDataFileName(headerPath, name); });
        rawOut.emplace(folder / header->dataFile);
    }
    std::string const headerText = header->format();
    AtomicFileWriter headerOut(headerPath);
    headerOut.write(headerText);
    AtomicFileWriter& dataOut = rawOut ? *rawOut : headerOut;
    for (int f = 0; f < set.size(); ++f) {
        MemImage const* pixels = set.mem(f);
        if (!pixels) {
            logError("Cannot write MetaImage", path,
                     "the pixels of frame " + std::to_string(f) + " are not available");
            return false;
        }
        dataOut.write(pixels->data(), std::size_t(pixels->byteSize()));
    }
    std::optional<AtomicFileWriter> componentsOut;
    if (!components->empty()) {
        componentsOut.emplace(folder / sidecarName(headerPath));
        componentsOut->write(*components);
    }
    // The slow part of putting the files in place comes before the steps that must not be cut.
    if (rawOut) rawOut->finish();
    headerOut.finish();
    if (componentsOut) componentsOut->finish();
    // What the record below names: the files as they will be in place.
    std::vector<RecordedFile> inFlight;
    std::optional<AtomicFileWriter::Identity> const dataIdentity = rawOut ? rawOut->identity() : std::nullopt;
    std::optional<AtomicFileWriter::Identity> const headerIdentity = headerOut.identity();
    std::optional<AtomicFileWriter::Identity> const componentsIdentity =
        componentsOut ? componentsOut->identity() : std::nullopt;
    if (rawOut && !dataIdentity)
        error = rawOut->error();
    else if (!headerIdentity)
        error = headerOut.error();
    else if (componentsOut && !componentsIdentity)
        error = componentsOut->error();
    if (!error.empty()) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    if (rawOut)
        inFlight.emplace_back(FileIdentity{dataIdentity->device, dataIdentity->inode, header->dataBytes()},
                              header->dataFile);
    inFlight.emplace_back(FileIdentity{headerIdentity->device, headerIdentity->inode,
                                       headerText.size() + (rawOut ? 0 : header->dataBytes())},
                          headerPath.filename().string());
    inFlight.emplace_back(componentsIdentity ? FileIdentity{componentsIdentity->device,
                                                            componentsIdentity->inode, components->size()}
                                             : FileIdentity{},
                          sidecarName(headerPath));

    // Writers take turns from placing the data file to placing the components file: each then
    // removes the data of exactly the header it replaced, no data file is left that no header names,
    // and the header and the components file in place come from one write. The wait for the turn
    // comes before this write changes anything, and a stop during it ends the process at once. From
    // the turn to the end the folder changes in steps that belong together: a stop (SIGINT, SIGTERM)
    // waits until they are all done, and the record names the files that a kill between them would
    // leave unmatched.
    WritersTurn turn;
    if (!turn.take(folder, error)) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    // Where the components file cannot follow the header, the write fails before it changes anything.
    error = componentsPlaceProblem(headerPath, componentsOut.has_value());
    if (!error.empty()) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    InFlightRecord record;
    ExistingHeader replaced;
    KeptHeader previous;
    if (!record.create(headerPath, inFlight, error)) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    if (rawOut) {
        if (rawOut->commitNew())
            reachWriteStep(WriteStep::DataFilePlaced);
        else
            error = rawOut->error();
    }
    if (error.empty()) {
        // A header in place that cannot be read may name a data file of this program's, which would
        // then be left named by nothing: the write fails instead.
        if (rawOut) replaced = readExistingHeader(headerPath);
        error = replaced.failure;
        if (std::optional<struct stat> const old =
                error.empty() ? writtenDataFileOf(headerPath, replaced, error) : std::nullopt;
            old && replaced.header->dataFile != header->dataFile)
            record.add({RecordedFile(FileIdentity::of(*old), replaced.header->dataFile)}, error);
        if (error.empty()) previous.keep(headerPath, record, error);
        if (error.empty() && !headerOut.commit()) error = headerOut.error();
        if (!error.empty() && rawOut) ::unlink((folder / header->dataFile).c_str());
    }
    bool headerReplaced = error.empty();
    if (headerReplaced) {
        reachWriteStep(WriteStep::HeaderReplaced);
        if (placeComponents(headerPath, componentsOut, error)) {
            reachWriteStep(WriteStep::ComponentsReplaced);
            // A kept header that stays is the next write's to remove, as after a kill.
            if (!previous.drop()) record.keep();
        } else if (previous.putBack(*headerIdentity, error)) {
            // The earlier header is back, with its data file and components file: the folder is
            // as it was.
            headerReplaced = false;
            if (rawOut) ::unlink((folder / header->dataFile).c_str());
        } else {
            // The header in place names what the record names: the record stays, and the reader
            // leaves the components file in place out.
            record.keep();
        }
    }
    turn.release();
    if (headerReplaced) {
        // A data file whose fate cannot be told now is the next write's to remove, as after a kill.
        if (replaced.header && replaced.header->dataFile != header->dataFile &&
            !removeDataFileOf(headerPath, replaced))
            record.keep();
        // Only now that this write's header and components are in place: until then a record that
        // a write killed half-way left tells the reader which components file is not the header's.
        removeWhatStoppedWritesLeft(headerPath);
    }
    if (!error.empty()) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    return true;
}

void MetaImage::setWriteStepHook(void (*hook)(WriteStep)) {
    g_writeStepHook.store(hook);
}

void MetaImage::setTurnWaitLimit(std::chrono::milliseconds limit) {
    g_turnWaitLimit.store(limit);
}

void MetaImageSeams::setTurnFileCheckFailure(int errorNumber) {
    g_turnFileCheckFailure.store(errorNumber);
}

bool MetaImage::remove(std::string const& path) {
    fs::path const headerPath(path);
    fs::path const folder = folderOf(headerPath);
    ExistingHeader existing;
    // Not while a writer of this program replaces the header or its components; the header, its
    // data file and its components go together, as in `save`.
    WritersTurn turn;
    std::string error;
    if (!turn.take(folder, error)) {
        logError("Cannot remove MetaImage", path, error);
        return false;
    }
    InFlightRecord record;
    std::error_code ec;
    if (fs::symlink_status(headerPath, ec).type() == fs::file_type::not_found) return true;
    existing = readExistingHeader(headerPath);
    std::optional<struct stat> const data =
        existing.failure.empty() ? writtenDataFileOf(headerPath, existing, error) : std::nullopt;
    if (!existing.failure.empty() || !error.empty()) {
        logError("Cannot remove MetaImage", path, existing.failure + error);
        return false;
    }
    if (!existing.writtenHere) return false;
    if (data &&
        !record.create(headerPath, {RecordedFile(FileIdentity::of(*data), existing.header->dataFile)}, error))
        return false;
    if (::unlink(headerPath.c_str()) != 0) return false;
    reachWriteStep(WriteStep::HeaderRemoved);
    fs::path const sidecar = folder / sidecarName(headerPath);
    fs::file_type const type = fs::symlink_status(sidecar, ec).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink) fs::remove(sidecar, ec);
    turn.release();
    if (!removeDataFileOf(headerPath, existing)) record.keep();
    return true;
}

}  // namespace Kalvenor
