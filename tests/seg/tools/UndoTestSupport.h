#pragma once

// Fixtures of the undo tests: label maps with recognisable frames, levels and undo files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/core/compression/Zstd.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/testing/ImageBuilders.h"
#include "seg/tools/UndoLevel.h"
#include "seg/tools/UndoSerializer.h"

namespace Kalvenor::UndoTesting {

using Seg::internal::UndoLevel;
using Seg::internal::UndoSerializer;

/// An all-zero label map of `frames` frames of 16 x 12 x 3 voxels.
inline std::unique_ptr<SharedImageSet> makeLabelMap(int frames = 2,
                                                    Eigen::Vector3i const& dims = {16, 12, 3}) {
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.modality = Data::LABEL;
    options.dims = dims;
    options.frames = frames;
    return Testing::makeImageSet(options);
}

inline TypedImage<unsigned char>& frameOf(SharedImageSet& labels, int frame) {
    return static_cast<TypedImage<unsigned char>&>(*labels.mem(frame));
}

/// Fills a frame with a pattern that depends on `seed`, so that every seed gives other bytes.
inline void paint(SharedImageSet& labels, int frame, int seed) {
    TypedImage<unsigned char>& image = frameOf(labels, frame);
    for (std::size_t i = 0; i < std::size_t(image.elementCount()); ++i)
        image.pointer()[i] = static_cast<unsigned char>((i * 7 + std::size_t(seed) * 13) % 5 == 0 ? seed : 0);
    labels.get(frame)->setDirtyMem();
}

inline std::vector<unsigned char> bytesOf(SharedImageSet& labels, int frame) {
    TypedImage<unsigned char>& image = frameOf(labels, frame);
    return {image.pointer(), image.pointer() + image.elementCount()};
}

/// A compressed block of `size` raw bytes holding `value`.
inline std::shared_ptr<ByteBuffer> compressedBlock(std::size_t size, unsigned char value) {
    std::vector<unsigned char> raw(size, value);
    ByteBuffer out(Compression::zstd::getMaxCompressedSize(size));
    Compression::zstd::Context context;
    std::size_t const length = context.compressTo(ByteBufferView(raw.data(), raw.size()), out);
    return std::make_shared<ByteBuffer>(out.view().subView(0, length));
}

/// A level of two frames of `frameBytes` bytes, one component block and the given id.
inline UndoLevel makeLevel(std::uint64_t id, std::size_t frameBytes = 16 * 12 * 3) {
    UndoLevel level;
    level.frames = {compressedBlock(frameBytes, static_cast<unsigned char>(id)),
                    compressedBlock(frameBytes, 0)};
    level.components.push_back(ByteBuffer(ByteBufferView("component", 9)));
    level.id = id;
    level.focusFrame = 1;
    level.name = "stroke " + std::to_string(id);
    return level;
}

inline std::string fileText(UndoLevel const& level) {
    std::ostringstream stream;
    EXPECT_TRUE(UndoSerializer::writeOut(stream, level));
    return stream.str();
}

inline std::string readFile(std::filesystem::path const& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

inline void writeFile(std::filesystem::path const& path, std::string const& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::vector<std::uint64_t> idsOf(std::vector<UndoLevel> const& levels) {
    std::vector<std::uint64_t> ids;
    for (UndoLevel const& level : levels) ids.push_back(level.id);
    return ids;
}

template <typename T>
void poke(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace Kalvenor::UndoTesting
