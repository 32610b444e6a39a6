// Feeds arbitrary bytes to the undo-file reader, as a file and as a stream that cannot tell its length.
// Both must agree; whatever is read must be written back into a file that reads as the same level, and
// no block may be larger than the input that held it.
#include <cstdint>
#include <istream>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>

#include "host/fuzz/FuzzSupport.h"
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
    std::string bytes(reinterpret_cast<char const*>(data), size);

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
    return 0;
}
