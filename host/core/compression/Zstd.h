#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "host/core/util/ByteBuffer.h"

namespace Kalvenor {
namespace Compression {
namespace zstd {

/// Compression levels offered by the host; each maps to a zstd level.
enum CompressionLevel : int {
    Fastest = 0,  ///< zstd level 1
    Default = 1,  ///< zstd level 3
    Strong = 2,   ///< zstd level 9
    Maximum = 3,  ///< zstd level 19
};

/// The largest compressed size of `sourceSize` bytes; a destination of this size never is too small.
std::size_t getMaxCompressedSize(std::size_t sourceSize);

/// The decompressed size that a frame records in its header, read without decompressing; nothing when
/// `source` does not start with a frame header or the frame does not record its size. Frames made by
/// `Context::compressTo` record it. The header is not proof of the rest: decompressing may still fail.
std::optional<std::size_t> getDecompressedSize(ByteBufferView source);

/// Reusable zstd compression and decompression state. Not thread-safe: one context per thread.
class Context {
public:
    Context();
    ~Context();
    Context(Context const&) = delete;
    Context& operator=(Context const&) = delete;

    /// Compresses `source` into `destination`; returns the compressed size, or 0 when the destination is
    /// too small (or compression failed).
    std::size_t compressTo(ByteBufferView source, ByteBufferMutableView destination, int level = Default);
    /// Decompresses one frame into `destination`; true only when it decoded completely and filled the
    /// destination exactly.
    bool decompressTo(ByteBufferView source, ByteBufferMutableView destination);
    /// Decompresses one frame whose size is recorded in it; an empty buffer on failure.
    ByteBuffer decompress(ByteBufferView source);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace zstd
}  // namespace Compression
}  // namespace Kalvenor
