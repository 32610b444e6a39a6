/*
 * Stores each undo level as one binary file in a folder and reads such files back into levels.
 * Writes and deletions are queued as jobs on one writer, so they happen after the call returns; a
 * job serializes its level through writeOut into an atomic file writer. Restoring runs on the
 * calling thread instead: it lists the folder, orders the files by id and parses each with readIn.
 * That path does not wait for the queue, so pending writes must be waited for first if they are to
 * be read. Writer and parser share one field order and one check size, so both must change
 * together.
 */
#include "seg/tools/UndoSerializer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <istream>
#include <limits>
#include <ostream>
#include <streambuf>
#include <utility>

#include "host/core/filesystem/Directory.h"
#include "host/core/filesystem/File.h"
#include "host/core/log/Log.h"
#include "host/io/AtomicFileWriter.h"

namespace Kalvenor::Seg::internal {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "undo files store integers as little-endian memory bytes");

namespace {

constexpr char const* kCategory = "Seg.UndoRecorder";
/// Blocks are read at most this much at a time from streams that cannot tell their length, so that a
/// damaged size field costs no more memory than the stream really holds.
constexpr std::size_t kReadChunkBytes = std::size_t(1) << 16;
/// The 8 bytes of the id and the 4 of the focus frame, counted by the check size.
constexpr std::uint32_t kFixedCheckedBytes = 12;

void warn(std::string const& text) {
    KALVENOR_LOG(Log::Warning, kCategory, text);
}

void error(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

/// The id of a file name that the writer wrote: decimal digits without sign, padding or leading zero
/// (so that deleting by id removes exactly that file), below 2^64.
std::optional<std::uint64_t> parseId(std::string const& text) {
    // The single digit "0" passes, while "007" is refused: its value 7 would turn back into
    // "7.bin", which is another file.
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t id = 0;
    auto const [end, failure] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Twenty digits may or may not fit: 18446744073709551615 is accepted, and 18446744073709551616
    // makes from_chars report a range error.
    if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

/// Reads the fields of one undo file, knowing (when the stream can tell) how many bytes remain.
class FieldReader {
public:
    // The length is measured once, from the current position, and then counted down by each
    // successful read, so no further seeking is needed.
    explicit FieldReader(std::istream& stream) : m_stream(stream), m_remaining(remainingBytes(stream)) {}

    // Copies sizeof(T) raw bytes into the value, so T decides the field width and must match the
    // type the writer passed to put. A short read returns false, unless the stream was told to
    // throw on failbit; then the exception leaves from here.
    template <typename T>
    bool read(T& value) {
        value = T(0);  // a failed read leaves 0
        m_stream.read(reinterpret_cast<char*>(&value), sizeof value);
        if (m_stream.gcount() != std::streamsize(sizeof value)) return false;
        consume(sizeof value);
        return true;
    }

    /// Whether the stream can still hold `bytes` more bytes (unknown lengths always can).
    bool fits(std::uint64_t bytes) const { return !m_remaining || bytes <= *m_remaining; }

    // The destination must have room for the whole size, because nothing is allocated or checked
    // against the remaining length here.
    bool readBlock(std::size_t size, char* destination) {
        m_stream.read(destination, std::streamsize(size));
        if (m_stream.gcount() != std::streamsize(size)) return false;
        consume(size);
        return true;
    }

    /// A block of `size` bytes, allocated only as far as the stream holds it.
    bool readBlock(std::size_t size, ByteBuffer& block) {
        // A damaged size word claiming gigabytes in a small file is refused before any memory is
        // taken.
        if (!fits(size)) return false;
        if (m_remaining) {
            block = ByteBuffer(size);
            return readBlock(size, reinterpret_cast<char*>(block.data()));
        }
        // Without a known length the block grows only after the previous chunk really arrived:
        // 150000 bytes are read as 65536, 65536 and 18928. The destination is computed anew after
        // each resize, since growing may move the bytes.
        block = ByteBuffer();
        for (std::size_t done = 0; done < size;) {
            std::size_t const chunk = std::min(size - done, kReadChunkBytes);
            block.resize(done + chunk);
            if (!readBlock(chunk, reinterpret_cast<char*>(block.data() + done))) return false;
            done += chunk;
        }
        return true;
    }

    // Peeking consumes nothing, so the next field can still be read in full when there is one.
    bool atEnd() { return m_stream.peek() == std::istream::traits_type::eof(); }

private:
    // Seeks on the buffer rather than the stream, so a source that cannot seek yields -1 without
    // putting the stream into a failed state. The old position is set again before the result is
    // judged. No value means the length is unknown, not that it is zero.
    static std::optional<std::uint64_t> remainingBytes(std::istream& stream) {
        if (!stream.good()) return std::nullopt;
        std::istream::pos_type const here = stream.tellg();
        if (here == std::istream::pos_type(-1)) return std::nullopt;
        std::istream::pos_type const end = stream.rdbuf()->pubseekoff(0, std::ios::end, std::ios::in);
        stream.rdbuf()->pubseekpos(here, std::ios::in);
        if (end == std::istream::pos_type(-1) || end < here) return std::nullopt;
        return std::uint64_t(end - here);
    }

    // Clamped at zero, because an unsigned wrap would make fits accept almost every size.
    void consume(std::uint64_t bytes) {
        if (m_remaining) *m_remaining -= std::min(bytes, *m_remaining);
    }

    std::istream& m_stream;
    std::optional<std::uint64_t> m_remaining;
};

// Returns the empty result itself, so a parser branch can log and leave in one statement.
std::optional<UndoLevel> damaged(char const* reason) {
    warn(std::string("Found corrupted undo level: ") + reason);
    return std::nullopt;
}

/// Hands an `std::ostream`'s bytes to an atomic file writer.
class AtomicFileStreamBuffer : public std::streambuf {
public:
    // No put area is set up, so every byte goes straight to the file writer and a flush has
    // nothing left to push out. The writer is only referenced and must outlive this buffer.
    explicit AtomicFileStreamBuffer(AtomicFileWriter& file) : m_file(file) {}

protected:
    // Reports all or nothing: any count other than the requested one makes std::ostream set
    // badbit, which writeOut sees at its end.
    std::streamsize xsputn(char const* data, std::streamsize count) override {
        return m_file.write(data, std::size_t(count)) ? count : 0;
    }
    int_type overflow(int_type character) override {
        // An eof argument carries no character to store, so it is answered with success and
        // nothing is written.
        if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(character);
        char const byte = traits_type::to_char_type(character);
        return m_file.write(&byte, 1) ? character : traits_type::eof();
    }

private:
    AtomicFileWriter& m_file;
};

void writeFile(std::string const& path, UndoLevel const& level) {
    AtomicFileWriter file(path);
    if (!file.good()) {
        error("Cannot open file to write undo stack: " + file.error());
        return;
    }
    AtomicFileStreamBuffer buffer(file);
    std::ostream stream(&buffer);
    // The order matters: commit is reached only when every field was accepted and the flush
    // succeeded, so a refused or half-written level is not committed.
    bool const written = UndoSerializer::writeOut(stream, level) && stream.flush() && file.commit();
    if (!written)
        error("Could not write undo file " + path + ", this level cannot be restored from disk: " +
              (file.error().empty() ? "write failed" : file.error()));
}

// Reports no failure itself; a failed stream ignores further writes and writeOut checks the state
// once. Callers cast to a fixed-width type because the type alone sets how many bytes land in the
// file.
template <typename T>
void put(std::ostream& stream, T value) {
    stream.write(reinterpret_cast<char const*>(&value), sizeof value);
}

bool fitsIn32Bits(std::size_t size) {
    return size <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

// writeUndoFileAsync formats the same path by itself, so a change to the naming has to be made in
// both places and in the file filter of restoreUndoStack.
std::string undoFilePath(std::string const& directory, std::string const& id) {
    return directory + "/" + id + ".bin";
}

void deleteUndoFiles(std::vector<std::string> const& ids, std::string const& directory) {
    for (std::string const& id : ids) {
        // Only names the writer makes: an id is never a path that leads out of the folder.
        if (!parseId(id)) {
            warn("Not an undo level id, nothing deleted: " + id);
            continue;
        }
        // A file that is already gone is not a problem: an id can be listed twice, or its write
        // may have failed.
        Filesystem::File const file(undoFilePath(directory, id));
        if (file.exists() && !file.remove())
            warn("Could not remove undo file, restoring might not be correct");
    }
}

UndoSerializer::UndoSerializer(std::string const& directory) : m_directory(directory) {}

// Drains the queue before joining, so that writes and deletions accepted earlier are still carried
// out.
UndoSerializer::~UndoSerializer() {
    waitUntilWriterFinished();
    m_writer.join();
}

// Takes the level by value. Copying it shares the frame blocks through their pointers, so the
// caller may drop the level from its history while the write is still pending.
void UndoSerializer::writeUndoFileAsync(UndoLevel level) {
    try {
        if (level.frames.empty()) return;  // an empty file would stop every later restore
        std::string path = m_directory + fmt::format("/{}.bin", level.id);
        m_writer.enqueue([path = std::move(path), level = std::move(level)] {
            // The job runs after the caller has gone on, so its exceptions are caught and logged
            // inside it; the outer handler covers only building the path and queueing.
            try {
                writeFile(path, level);
            } catch (std::exception const& exception) {
                error("Could not write undo file " + path + ": " + exception.what());
            }
        });
    } catch (std::exception const& exception) {
        error(std::string(
                  "Could not enqueue write to undo file. Undo file might not be restorable. Details: ") +
              exception.what());
    }
}

void UndoSerializer::deleteUndoFilesAsync(std::vector<std::string> ids) {
    if (ids.empty()) return;
    try {
        // The job owns its ids and its own copy of the folder name and does not touch the
        // serializer.
        m_writer.enqueue([ids = std::move(ids), directory = m_directory] {
            try {
                deleteUndoFiles(ids, directory);
            } catch (std::exception const& exception) {
                warn(std::string("Could not remove undo files: ") + exception.what());
            }
        });
    } catch (std::exception const& exception) {
        warn(std::string("Could not enqueue the removal of undo files: ") + exception.what());
    }
}

// Field order: check size, frame count, size and bytes of each frame, id, focus frame, name
// length, name, component count, size and bytes of each component. All sizes are examined before
// the first byte goes out, so a refused level leaves the stream untouched.
bool UndoSerializer::writeOut(std::ostream& stream, UndoLevel const& level) {
    if (level.frames.empty()) return true;
    // Sizes are stored in 32 bits: refuse rather than write a file that reads back wrong.
    std::uint32_t check = kFixedCheckedBytes;
    for (auto const& frame : level.frames) {
        if (!frame || !fitsIn32Bits(frame->size())) return false;
        // Frames of 100 and 50 bytes, one component of 20 and a name of 3 give 12 + 100 + 50 + 20
        // + 3 = 185. A sum beyond 32 bits wraps, and readIn wraps in the same way, so the two
        // still agree.
        check += std::uint32_t(frame->size());
    }
    for (ByteBuffer const& component : level.components) {
        if (!fitsIn32Bits(component.size())) return false;
        check += std::uint32_t(component.size());
    }
    if (!fitsIn32Bits(level.name.size()) || !fitsIn32Bits(level.frames.size()) ||
        !fitsIn32Bits(level.components.size()))
        return false;
    check += std::uint32_t(level.name.size());

    // The check leads the file although it covers everything behind it, which is why the sizes are
    // summed in a separate pass first.
    put(stream, check);
    put(stream, std::uint32_t(level.frames.size()));
    for (auto const& frame : level.frames) {
        put(stream, std::uint32_t(frame->size()));
        stream.write(reinterpret_cast<char const*>(frame->data()), std::streamsize(frame->size()));
    }
    put(stream, std::uint64_t(level.id));
    put(stream, std::int32_t(level.focusFrame));
    put(stream, std::uint32_t(level.name.size()));
    stream.write(level.name.data(), std::streamsize(level.name.size()));
    put(stream, std::uint32_t(level.components.size()));
    for (ByteBuffer const& component : level.components) {
        put(stream, std::uint32_t(component.size()));
        stream.write(reinterpret_cast<char const*>(component.data()), std::streamsize(component.size()));
    }
    return bool(stream);
}

// Counts and sizes are tested against limits or the remaining length before memory is committed to
// them. Only the structure is judged here; whether frame blocks decompress and fit the label map
// is tested in UndoRecorder::adoptLevels.
std::optional<UndoLevel> UndoSerializer::readIn(std::istream& stream) {
    FieldReader reader(stream);
    std::uint32_t storedCheck = 0;
    std::uint32_t frameCount = 0;
    if (!reader.read(storedCheck) || !reader.read(frameCount)) return damaged("the file ends early");
    if (frameCount == 0) return damaged("no frames");
    // Every frame takes at least its size word.
    if (frameCount > maxFrames || !reader.fits(std::uint64_t(frameCount) * 4u))
        return damaged("too many frames");

    UndoLevel level;
    // The count comes from the file and may be wrong when the length is unknown, so the
    // reservation is capped; larger valid counts simply let the vector grow.
    level.frames.reserve(std::min<std::uint32_t>(frameCount, 1024));
    std::uint32_t computedCheck = kFixedCheckedBytes;
    for (std::uint32_t i = 0; i < frameCount; ++i) {
        std::uint32_t size = 0;
        if (!reader.read(size)) return damaged("the file ends early");
        auto block = std::make_shared<ByteBuffer>();
        if (!reader.readBlock(size, *block)) return damaged("a frame block exceeds the file");
        computedCheck += size;
        level.frames.push_back(std::move(block));
    }

    std::uint64_t id = 0;
    std::int32_t focusFrame = 0;
    std::uint32_t nameLength = 0;
    if (!reader.read(id) || !reader.read(focusFrame) || !reader.read(nameLength))
        return damaged("the file ends early");
    if (nameLength > maxNameBytes || !reader.fits(nameLength)) return damaged("the name exceeds the file");
    // Allocated only after the length passed the name limit above.
    std::string name(nameLength, ' ');
    if (!reader.readBlock(nameLength, name.data())) return damaged("the file ends early");
    level.id = id;
    level.focusFrame = focusFrame;
    level.name = std::move(name);
    computedCheck += nameLength;

    // A file that ends right after the name is a level without components.
    if (!reader.atEnd()) {
        std::uint32_t componentCount = 0;
        if (!reader.read(componentCount)) return damaged("the file ends early");
        if (componentCount > maxComponents || !reader.fits(std::uint64_t(componentCount) * 4u))
            return damaged("too many components");
        for (std::uint32_t j = 0; j < componentCount; ++j) {
            std::uint32_t size = 0;
            if (!reader.read(size)) return damaged("the file ends early");
            if (size > maxComponentBytes) return damaged("a component block is too large");
            ByteBuffer block;
            if (!reader.readBlock(size, block)) return damaged("a component block exceeds the file");
            computedCheck += size;
            // A zero-size block costs the level just this one component. It added nothing to the
            // sum, so the check still matches.
            if (block.isEmpty()) {
                warn("Could not restore component");
                continue;
            }
            level.components.push_back(std::move(block));
        }
    }

    if (computedCheck != storedCheck) return damaged("its sizes do not add up to its check size");
    return level;
}

// Returns the levels in ascending id order, which adoptLevels takes as oldest first. A missing
// folder gives an empty list.
std::vector<UndoLevel> UndoSerializer::restoreUndoStack(bool cleanUpFiles) {
    std::vector<UndoLevel> levels;
    Filesystem::Directory const folder(m_directory);
    if (!folder.exists()) {
        error("Trying to restore from non-existing file");
        return levels;
    }

    std::vector<std::pair<std::uint64_t, std::string>> files;
    for (Filesystem::Path path : folder.scan("", Filesystem::Directory::ByName)) {
        if (!path.exists() || !path.isFile() || path.extension() != "bin") continue;
        std::optional<std::uint64_t> const id = parseId(path.baseName());
        if (!id) {
            warn("Skipping a file that is not an undo file: " + path.string());
            continue;
        }
        files.emplace_back(*id, path.makeNative().string());
    }
    // The scan sorts by name, which would put "10.bin" before "9.bin"; the history needs numeric
    // order.
    std::sort(files.begin(), files.end(), [](auto const& a, auto const& b) { return a.first < b.first; });

    // Clean-up keeps the newest levels: files beyond the newest maxUndoFiles go, oldest first.
    std::vector<std::string> toDelete;
    // The size test also keeps the unsigned subtraction from wrapping. With 5 files and a limit of
    // 3, the two lowest ids are marked.
    if (cleanUpFiles && files.size() > m_maxUndoFiles)
        for (std::size_t i = 0; i < files.size() - m_maxUndoFiles; ++i)
            toDelete.push_back(std::to_string(files[i].first));

    levels.reserve(std::size_t(std::min<std::uint64_t>(m_maxUndoFiles, files.size())));
    for (auto const& [id, path] : files) {
        std::ifstream stream;
        // A failed open now throws, and so does a short read inside readIn, which then ends in the
        // handler below. eofbit is left out because atEnd legitimately meets the end of the file.
        stream.exceptions(std::ios::failbit | std::ios::badbit);
        try {
            stream.open(path, std::ios::binary);
        } catch (std::ios_base::failure const& failure) {
            error("Failed to open " + path + ".\n Exception: " + failure.what() + ".\n Error Code: " +
                  failure.code().category().name() + ":" + std::to_string(failure.code().value()));
            // An unopenable file is passed over and kept, and reading goes on: each level is a
            // complete snapshot, so later ones do not depend on it.
            continue;
        }
        std::string problem;
        try {
            if (std::optional<UndoLevel> level = readIn(stream))
                levels.push_back(std::move(*level));
            else
                problem = path + " is damaged";
        } catch (std::exception const& failure) {
            problem = path + ": " + failure.what();
        }
        if (problem.empty()) continue;
        // Later files are good as far as anyone knows: they stay for the next restore.
        warn("Interrupt reading at corrupt undo level. Error: " + problem);
        // Left in place, this file would stop the next restore at the same point. Its id may
        // already be marked from the count limit; the second deletion then finds no file.
        if (cleanUpFiles) toDelete.push_back(std::to_string(id));
        break;
    }

    // Queued only after the loop, so no file is removed while it is still to be read. An empty
    // list queues nothing.
    deleteUndoFilesAsync(std::move(toDelete));
    return levels;
}

// Exceptions are logged rather than passed on, since the destructor calls this too and must not
// throw.
void UndoSerializer::waitUntilWriterFinished() {
    try {
        m_writer.waitUntilFinished(0);
    } catch (std::exception const& exception) {
        error(std::string("Waiting for thread failed with: ") + exception.what());
    }
}

}  // namespace Kalvenor::Seg::internal
