/*
 * Compresses and decompresses byte buffers with zstd. A Context owns one compression and one
 * decompression state, reused from call to call. Its decompress takes the size from the frame
 * header, allocates that many bytes and leaves the decoding and the check of the result to
 * decompressTo. Errors that zstd reports come back as 0, false, nullopt or an empty buffer, not as
 * exceptions.
 */
#include "host/core/compression/Zstd.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <limits>

#include "host/core/log/Log.h"

namespace Kalvenor {
namespace Compression {
namespace zstd {

namespace {

int zstdLevel(int level) {
    switch (level) {
        case Fastest:
            return 1;
        case Default:
            return 3;
        case Strong:
            return 9;
        case Maximum:
            return 19;
        // A number outside the enum is compressed like Default.
        default:
            return 3;
    }
}

/// Refuses frames claiming more than this, so that a damaged header cannot request a huge allocation.
constexpr unsigned long long kMaxDecompressedSize = 1ull << 34;

}  // namespace

struct Context::State {
    // Either pointer is null when zstd cannot allocate its state; compressTo and decompressTo test
    // for that before use, and zstd's free functions accept null.
    ZSTD_CCtx* compression = ZSTD_createCCtx();
    ZSTD_DCtx* decompression = ZSTD_createDCtx();
    ~State() {
        ZSTD_freeCCtx(compression);
        ZSTD_freeDCtx(decompression);
    }
};

std::size_t getMaxCompressedSize(std::size_t sourceSize) {
    return ZSTD_compressBound(sourceSize);
}

std::optional<std::size_t> getDecompressedSize(ByteBufferView source) {
    if (source.isEmpty()) return std::nullopt;
    unsigned long long const size = ZSTD_getFrameContentSize(source.data(), source.size());
    // Both sentinels are huge values of the same type as a real size, so they are sorted out
    // before the result can pass for a length. The last test matters where size_t is narrower than
    // unsigned long long.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN ||
        size > std::numeric_limits<std::size_t>::max())
        return std::nullopt;
    return static_cast<std::size_t>(size);
}

Context::Context() : m_state(std::make_unique<State>()) {}

Context::~Context() = default;

std::size_t Context::compressTo(ByteBufferView source, ByteBufferMutableView destination, int level) {
    if (!m_state->compression || (!destination.data() && destination.size() > 0)) return 0;
    std::size_t written = ZSTD_compressCCtx(m_state->compression, destination.data(), destination.size(),
                                            source.data(), source.size(), zstdLevel(level));
    if (ZSTD_isError(written)) {
        // A destination that is too small gives 0 without a log entry; other errors are logged as
        // well.
        if (ZSTD_getErrorCode(written) != ZSTD_error_dstSize_tooSmall)
            KALVENOR_LOG(Log::Error, "Core.Compression",
                         std::string("Compression failed: ") + ZSTD_getErrorName(written));
        return 0;
    }
    return written;
}

bool Context::decompressTo(ByteBufferView source, ByteBufferMutableView destination) {
    if (!m_state->decompression || source.isEmpty()) return false;
    unsigned long long const expected = ZSTD_getFrameContentSize(source.data(), source.size());
    // A frame recording 1000 bytes is refused for a destination of 999 before anything is decoded.
    // One without a recorded size goes on and is judged by the bytes written.
    if (expected != ZSTD_CONTENTSIZE_UNKNOWN && expected != destination.size()) return false;
    std::size_t written = ZSTD_decompressDCtx(m_state->decompression, destination.data(), destination.size(),
                                              source.data(), source.size());
    return !ZSTD_isError(written) && written == destination.size();
}

ByteBuffer Context::decompress(ByteBufferView source) {
    if (source.isEmpty()) return {};
    unsigned long long const size = ZSTD_getFrameContentSize(source.data(), source.size());
    // Tested before the allocation, as the size is only the header's claim. The limit of 2^34
    // bytes is 16 GiB, and exactly that much still passes.
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxDecompressedSize)
        return {};
    ByteBuffer result(static_cast<std::size_t>(size));
    if (!decompressTo(source, result.mutableView())) return {};
    return result;
}

}  // namespace zstd
}  // namespace Compression
}  // namespace Kalvenor
