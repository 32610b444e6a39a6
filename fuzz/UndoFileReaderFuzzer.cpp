// Feeds arbitrary bytes to the undo-file reader, as a file and as a stream that cannot tell its length.
// Both must agree; whatever is read must be written back into a file that reads as the same level, and
// no block may be larger than the input that held it. A level read is then offered to a recorder of
// a small label map: a level it takes must restore, and report a frame of the map.
//
// Inputs whose first byte is odd are not files themselves but edits of a good file of that label
// map: bytes 1 to 4 become the level's focus frame and the rest is XORed onto the file, so that
// adoption, which needs blocks that decompress into the map's frames, is reached as well.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/fuzz/FuzzSupport.h"
#include "seg/tools/UndoRecorder.h"
#include "seg/tools/UndoSerializer.h"

using namespace Kalvenor;
using Fuzz::check;
using Seg::internal::UndoLevel;
using Seg::internal::UndoSerializer;

namespace {

/// Reads from memory but refuses to seek, as a pipe does.
class UnseekableBuffer : public std::streambuf {
public:
    UnseekableBuffer(char* data, std::size_t size) { setg(data, data, data + size); }
};

constexpr int kFrames = 2;

/// A label map of two 6 x 5 frames holding a pattern.
SharedImageSet& labelMap() {
    static std::unique_ptr<SharedImageSet> const map = [] {
        auto set = std::make_unique<SharedImageSet>();
        for (int f = 0; f < kFrames; ++f) {
            auto frame = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(6, 5, 1));
            for (int i = 0; i < 30; ++i) frame->pointer()[i] = (unsigned char)(i * (f + 3) % 7);
            set->add(std::shared_ptr<Image>(frame));
        }
        return set;
    }();
    return *map;
}

/// A good undo file of `labelMap()` and the offset of its focus frame field.
std::pair<std::string, std::size_t> goodFile() {
    static std::pair<std::string, std::size_t> const file = [] {
        Seg::UndoRecorder recorder(labelMap(), 1u << 20, {});
        recorder.recordUndoLevel("seed", 1);
        UndoLevel const& level = recorder.level(0);
        std::ostringstream out;
        UndoSerializer::writeOut(out, level);
        std::size_t offset = 8;  // check size and frame count
        for (auto const& frame : level.frames) offset += 4 + frame->size();
        return std::make_pair(out.str(), offset + 8);  // after the id
    }();
    return file;
}

/// The bytes to read: the input itself, or an edit of the good file (see above).
std::string fileFrom(std::uint8_t const* data, std::size_t size) {
    if (size == 0 || data[0] % 2 == 0) return std::string(reinterpret_cast<char const*>(data), size);
    auto [bytes, focusOffset] = goodFile();
    if (size >= 5) std::memcpy(&bytes[focusOffset], data + 1, 4);
    for (std::size_t i = 5; i < size && i - 5 < bytes.size(); ++i) bytes[i - 5] ^= char(data[i]);
    return bytes;
}

std::optional<UndoLevel> readThrowing(std::string const& bytes) {
    std::istringstream stream(bytes);
    stream.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        return UndoSerializer::readIn(stream);
    } catch (std::ios_base::failure const&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string bytes = fileFrom(data, size);
    size = bytes.size();

    std::istringstream file(bytes);
    std::optional<UndoLevel> const level = UndoSerializer::readIn(file);

    UnseekableBuffer pipeBuffer(bytes.data(), bytes.size());
    std::istream pipe(&pipeBuffer);
    std::optional<UndoLevel> const piped = UndoSerializer::readIn(pipe);
    check(level.has_value() == piped.has_value());
    check(readThrowing(bytes).has_value() == level.has_value());
    if (!level) return 0;
    check(*piped == *level);

    check(!level->frames.empty());
    for (auto const& frame : level->frames) check(frame && frame->size() <= size);
    for (ByteBuffer const& component : level->components)
        check(!component.isEmpty() && component.size() <= size);
    check(level->name.size() <= size);

    std::ostringstream out;
    check(UndoSerializer::writeOut(out, *level));
    check(out.str().size() <= size + 4);  // at most a component count the input left out
    std::istringstream again(out.str());
    std::optional<UndoLevel> const reread = UndoSerializer::readIn(again);
    check(reread && *reread == *level);

    Seg::UndoRecorder recorder(labelMap(), 1u << 20, {});
    if (recorder.adoptLevels({*level}) == 0) return 0;
    int const focus = recorder.restoreUndoLevel(0);
    check(focus >= 0 && focus < kFrames);
    return 0;
}
