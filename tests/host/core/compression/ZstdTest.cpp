/*
 * Tests the zstd wrapper: round trips, failures, and the size a frame header tells. Each
 * compression writes into a buffer of getMaxCompressedSize bytes and returns the length used, 0 on
 * failure; the frame is the view cut to that length. One context serves both directions within a
 * test.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "host/core/compression/Zstd.h"

using namespace Kalvenor;
namespace zstd = Kalvenor::Compression::zstd;

namespace {

// Runs of seven equal bytes with values 0 to 12, repeating after 91 bytes: bytes 0 to 6 are 0, 7
// to 13 are 1, byte 91 is 0 again. Such data shrinks well, which the size limit of a tenth in the
// round trip relies on.
ByteBuffer patternBytes(std::size_t size) {
    ByteBuffer bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes.data()[i] = static_cast<std::uint8_t>((i / 7) % 13);
    return bytes;
}

}  // namespace

TEST(Zstd, RoundTripAtEveryLevel) {
    ByteBuffer const source = patternBytes(100000);
    zstd::Context context;
    for (int level : {zstd::Fastest, zstd::Default, zstd::Strong, zstd::Maximum}) {
        SCOPED_TRACE(level);
        ByteBuffer compressed(zstd::getMaxCompressedSize(source.size()));
        std::size_t size = context.compressTo(source, compressed, level);
        ASSERT_GT(size, 0u);
        EXPECT_LT(size, source.size() / 10);
        ByteBufferView frame = compressed.view().subView(0, size);
        ByteBuffer restored(source.size());
        EXPECT_TRUE(context.decompressTo(frame, restored));
        EXPECT_EQ(restored, source);
        EXPECT_EQ(context.decompress(frame), source);
    }
}

TEST(Zstd, FailuresAreReportedNotHidden) {
    ByteBuffer const source = patternBytes(5000);
    zstd::Context context;
    // Four bytes cannot hold the frame, so compressTo returns 0.
    ByteBuffer tiny(4);
    EXPECT_EQ(context.compressTo(source, tiny, zstd::Default), 0u);

    ByteBuffer compressed(zstd::getMaxCompressedSize(source.size()));
    std::size_t size = context.compressTo(source, compressed, zstd::Default);
    ByteBufferView frame = compressed.view().subView(0, size);
    // The output must match the content exactly: for 5000 bytes, both 4999 and 5001 are refused.
    ByteBuffer wrongSize(source.size() - 1);
    EXPECT_FALSE(context.decompressTo(frame, wrongSize));
    ByteBuffer larger(source.size() + 1);
    EXPECT_FALSE(context.decompressTo(frame, larger));

    // A copy, since frame is only a view of compressed and is used again below.
    ByteBuffer damaged = frame.copy();
    damaged.data()[size / 2] ^= 0xFF;
    damaged.data()[size - 1] ^= 0xFF;  // the checksum-less frame still fails on corrupted blocks or size
    ByteBuffer out(source.size());
    bool restoredDamaged = context.decompressTo(damaged, out);
    // Damage may go unnoticed by the decoder, so a success counts too if the bytes differ from the
    // source.
    EXPECT_TRUE(!restoredDamaged || out != source);
    EXPECT_TRUE(context.decompress(ByteBufferView("not a frame", 11)).isEmpty());
    EXPECT_TRUE(context.decompress(ByteBufferView()).isEmpty());
    EXPECT_TRUE(context.decompress(frame.subView(0, size - 3)).isEmpty());  // truncated
}

TEST(Zstd, FrameHeadersTellTheDecompressedSize) {
    ByteBuffer const source = patternBytes(7000);
    zstd::Context context;
    ByteBuffer compressed(zstd::getMaxCompressedSize(source.size()));
    std::size_t const size = context.compressTo(source, compressed, zstd::Fastest);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(zstd::getDecompressedSize(compressed.view().subView(0, size)),
              std::optional<std::size_t>(7000));
    // Two bytes do not even cover the four-byte magic number that starts a frame.
    EXPECT_EQ(zstd::getDecompressedSize(compressed.view().subView(0, 2)), std::nullopt);  // header cut
    EXPECT_EQ(zstd::getDecompressedSize(ByteBufferView("not a frame", 11)), std::nullopt);
    EXPECT_EQ(zstd::getDecompressedSize(ByteBufferView()), std::nullopt);
}
