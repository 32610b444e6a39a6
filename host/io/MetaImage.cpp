#include "host/io/MetaImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <Eigen/LU>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/io/AtomicFileWriter.h"
#include "host/io/FileIdentity.h"
#include "host/io/InFlightRecord.h"
#include "host/io/MetaImageComponents.h"
#include "host/io/MetaImageErrors.h"
#include "host/io/MetaImageNames.h"
#include "host/io/UntrustedFiles.h"
#include "host/io/WritersTurn.h"

namespace Kalvenor {

namespace fs = std::filesystem;
using namespace MetaImageInternal;

namespace {

std::atomic<std::uint64_t> g_maxDataBytes{MetaImageHeader::kDefaultMaxDataBytes};
std::atomic<void (*)(MetaImage::WriteStep)> g_writeStepHook{nullptr};
std::atomic<std::chrono::milliseconds> g_turnWaitLimit{MetaImage::kDefaultTurnWaitLimit};

void reachWriteStep(MetaImage::WriteStep step) {
    if (auto const hook = g_writeStepHook.load()) hook(step);
}

void reachTurnReleased() {
    reachWriteStep(MetaImage::WriteStep::TurnReleased);
}

void logError(std::string const& what, std::string const& path, std::string const& reason) {
    KALVENOR_LOG(Log::Error, kLogCategory, what + " '" + path + "': " + reason);
}

std::shared_ptr<SharedImage> makeFrame(std::unique_ptr<MemImage> pixels, MetaImageHeader const& header,
                                       bool ignoreMatrix, bool ignoreSpacing) {
    if (ignoreSpacing) pixels->setSpacing(Eigen::Vector3d::Ones(), false);
    auto frame = std::make_shared<SharedImage>(std::move(pixels));
    if (!ignoreMatrix) frame->setMatrixToWorld(header.matrixToWorld());
    return frame;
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

/// One write of an image set as a header and its files, in the steps that `MetaImage::save` takes
/// one after the other. Every file goes in place only once it is complete, so that a link in the
/// folder is replaced rather than written through, and a failed save leaves the older files whole.
/// The pixels go to a data file of this write's own, in place before the header that names it; the
/// components go in place after it.
///
/// Writers take turns from placing the data file to placing the components file: each then
/// removes the data of exactly the header it replaced, no data file is left that no header names,
/// and the header and the components file in place come from one write. The wait for the turn
/// comes before this write changes anything, and a stop during it ends the process at once. From
/// the turn to the end the folder changes in steps that belong together: a stop (SIGINT, SIGTERM)
/// waits until they are all done, and the record names the files that a kill between them would
/// leave unmatched. What the object holds goes, as it ends, in the reverse order of the steps.
class ImageWrite {
public:
    ImageWrite(SharedImageSet const& set, fs::path const& headerPath, MetaImageHeader const& header)
        : m_set(set), m_headerPath(headerPath), m_folder(folderOf(headerPath)), m_header(header) {}

    /// Writes every file of its own, not yet in place, and lists them for the record. False, with
    /// `error` set, when they cannot be written.
    bool prepare(std::string& error) {
        std::optional<std::string> const components = componentsText(m_set, error);
        if (!components) return false;
        m_componentsText = *components;
        if (!m_header.isLocal()) {
            // Data files of writes stopped half-way, where they could not be written unnamed.
            AtomicFileWriter::removeStaleTemporaries(m_folder, [this](std::string_view name) {
                return isWrittenDataFileName(m_headerPath, name);
            });
            m_rawOut.emplace(m_folder / m_header.dataFile);
        }
        m_headerText = m_header.format();
        m_headerOut.emplace(m_headerPath);
        m_headerOut->write(m_headerText);
        AtomicFileWriter& dataOut = m_rawOut ? *m_rawOut : *m_headerOut;
        for (int f = 0; f < m_set.size(); ++f) {
            MemImage const* pixels = m_set.mem(f);
            if (!pixels) {
                error = "the pixels of frame " + std::to_string(f) + " are not available";
                return false;
            }
            dataOut.write(pixels->data(), std::size_t(pixels->byteSize()));
        }
        if (!m_componentsText.empty()) {
            m_componentsOut.emplace(m_folder / sidecarName(m_headerPath));
            m_componentsOut->write(m_componentsText);
        }
        // The slow part of putting the files in place comes before the steps that must not be cut.
        if (m_rawOut) m_rawOut->finish();
        m_headerOut->finish();
        if (m_componentsOut) m_componentsOut->finish();
        return listInFlight(error);
    }

    /// Takes the writers' turn, checks that the components file can follow the header, and makes
    /// the record of the files in flight. False, with `error` set, when any of them fails.
    bool takeTurn(std::string& error) {
        if (!m_turn.take(m_folder, g_turnWaitLimit.load(), error)) return false;
        // Where the components file cannot follow the header, the write fails before it changes
        // anything.
        error = componentsPlaceProblem(m_headerPath, m_componentsOut.has_value());
        if (!error.empty()) return false;
        return m_record.create(m_headerPath, m_inFlight, error);
    }

    /// Puts the new data file in place, beside nothing of its name.
    bool placeDataFile(std::string& error) {
        if (!m_rawOut) return true;
        if (m_rawOut->commitNew()) {
            reachWriteStep(MetaImage::WriteStep::DataFilePlaced);
            return true;
        }
        error = m_rawOut->error();
        return false;
    }

    /// Puts the new header in place, once the record names the data file of the header it replaces
    /// and that header is kept; otherwise removes the new data file again.
    bool replaceHeader(std::string& error) {
        // A header in place that cannot be read may name a data file of this program's, which would
        // then be left named by nothing: the write fails instead.
        if (m_rawOut) m_replaced = readExistingHeader(m_headerPath);
        error = m_replaced.failure;
        if (std::optional<struct stat> const old =
                error.empty() ? writtenDataFileOf(m_headerPath, m_replaced, error) : std::nullopt;
            old && m_replaced.header->dataFile != m_header.dataFile)
            m_record.add({RecordedFile(FileIdentity::of(*old), m_replaced.header->dataFile)}, error);
        if (error.empty()) m_previous.keep(m_headerPath, m_record, error);
        if (error.empty() && !m_headerOut->commit()) error = m_headerOut->error();
        if (!error.empty() && m_rawOut) ::unlink((m_folder / m_header.dataFile).c_str());
        m_headerReplaced = error.empty();
        if (m_headerReplaced) reachWriteStep(MetaImage::WriteStep::HeaderReplaced);
        return m_headerReplaced;
    }

    /// Puts the components file in place after the header (or removes the earlier one); where it
    /// cannot, puts back the header it replaced.
    void placeComponentsFile(std::string& error) {
        if (placeComponents(m_headerPath, m_componentsOut, error)) {
            reachWriteStep(MetaImage::WriteStep::ComponentsReplaced);
            // A kept header that stays is the next write's to remove, as after a kill.
            if (!m_previous.drop()) m_record.keep();
        } else if (m_previous.putBack(*m_headerIdentity, error)) {
            // The earlier header is back, with its data file and components file: the folder is
            // as it was.
            m_headerReplaced = false;
            if (m_rawOut) ::unlink((m_folder / m_header.dataFile).c_str());
        } else {
            // The header in place names what the record names: the record stays, and the reader
            // leaves the components file in place out.
            m_record.keep();
        }
    }

    void releaseTurn() { m_turn.release(); }

    /// Once the header is replaced, removes the data file of the header it replaced and what
    /// stopped writes of the image left.
    void cleanUp() {
        if (!m_headerReplaced) return;
        // A data file whose fate cannot be told now is the next write's to remove, as after a kill.
        if (m_replaced.header && m_replaced.header->dataFile != m_header.dataFile &&
            !removeDataFileOf(m_headerPath, m_replaced))
            m_record.keep();
        // Only now that this write's header and components are in place: until then a record that
        // a write killed half-way left tells the reader which components file is not the header's.
        removeWhatStoppedWritesLeft(m_headerPath);
    }

private:
    /// What the record names: the files as they will be in place.
    bool listInFlight(std::string& error) {
        std::optional<AtomicFileWriter::Identity> const dataIdentity =
            m_rawOut ? m_rawOut->identity() : std::nullopt;
        m_headerIdentity = m_headerOut->identity();
        std::optional<AtomicFileWriter::Identity> const componentsIdentity =
            m_componentsOut ? m_componentsOut->identity() : std::nullopt;
        if (m_rawOut && !dataIdentity)
            error = m_rawOut->error();
        else if (!m_headerIdentity)
            error = m_headerOut->error();
        else if (m_componentsOut && !componentsIdentity)
            error = m_componentsOut->error();
        if (!error.empty()) return false;
        if (m_rawOut)
            m_inFlight.emplace_back(
                FileIdentity{dataIdentity->device, dataIdentity->inode, m_header.dataBytes()},
                m_header.dataFile);
        m_inFlight.emplace_back(FileIdentity{m_headerIdentity->device, m_headerIdentity->inode,
                                             m_headerText.size() + (m_rawOut ? 0 : m_header.dataBytes())},
                                m_headerPath.filename().string());
        m_inFlight.emplace_back(
            componentsIdentity
                ? FileIdentity{componentsIdentity->device, componentsIdentity->inode, m_componentsText.size()}
                : FileIdentity{},
            sidecarName(m_headerPath));
        return true;
    }

    SharedImageSet const& m_set;
    fs::path const m_headerPath;
    fs::path const m_folder;
    MetaImageHeader const m_header;
    // Declared in the order in which the steps use them, so that they go in the reverse order.
    std::string m_componentsText;
    std::optional<AtomicFileWriter> m_rawOut;
    std::string m_headerText;
    std::optional<AtomicFileWriter> m_headerOut;
    std::optional<AtomicFileWriter> m_componentsOut;
    std::vector<RecordedFile> m_inFlight;
    std::optional<AtomicFileWriter::Identity> m_headerIdentity;
    WritersTurn m_turn{&reachTurnReleased};
    InFlightRecord m_record;
    ExistingHeader m_replaced;
    KeptHeader m_previous;
    bool m_headerReplaced = false;
};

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
        KALVENOR_LOG(Log::Warning, kLogCategory,
                     "Compression is not available; writing '" + path + "' uncompressed");

    ImageWrite write(set, headerPath, *header);
    if (!write.prepare(error) || !write.takeTurn(error)) {
        logError("Cannot write MetaImage", path, error);
        return false;
    }
    if (write.placeDataFile(error) && write.replaceHeader(error)) write.placeComponentsFile(error);
    write.releaseTurn();
    write.cleanUp();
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

bool MetaImage::remove(std::string const& path) {
    fs::path const headerPath(path);
    fs::path const folder = folderOf(headerPath);
    ExistingHeader existing;
    // Not while a writer of this program replaces the header or its components; the header, its
    // data file and its components go together, as in `save`.
    WritersTurn turn(&reachTurnReleased);
    std::string error;
    if (!turn.take(folder, g_turnWaitLimit.load(), error)) {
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
