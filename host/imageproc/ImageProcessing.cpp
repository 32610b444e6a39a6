#include "host/imageproc/ImageProcessing.h"

#include "host/core/log/Log.h"
#include "host/data/image/MemImage.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace Kalvenor::ImageProcessing {

bool computeFlipped(MemImage& image, int axis) {
    ImageDescriptor const& desc = image.descriptor();
    if (axis < 0 || axis > 2) {
        KALVENOR_LOG(Log::Error, "ImageProcessing", "computeFlipped: invalid axis " + std::to_string(axis));
        return false;
    }
    if (!image.data() || desc.pixelCount() == 0) return true;

    // Memory order: channels, then x, then y, then slice. A flip along an axis exchanges blocks of
    // `blockBytes` (one pixel, one row or one slice) inside each run of `count` blocks.
    std::size_t const pixelBytes = desc.typeSize() * std::size_t(desc.channels);
    std::size_t const dims[3] = {std::size_t(desc.width), std::size_t(desc.height), std::size_t(desc.slices)};
    std::size_t blockBytes = pixelBytes;
    for (int a = 0; a < axis; ++a) blockBytes *= dims[a];
    std::size_t const count = dims[axis];
    std::size_t outer = 1;
    for (int a = axis + 1; a < 3; ++a) outer *= dims[a];

    auto* bytes = static_cast<std::uint8_t*>(image.data());
    std::vector<std::uint8_t> scratch(blockBytes);
    for (std::size_t o = 0; o < outer; ++o) {
        std::uint8_t* run = bytes + o * count * blockBytes;
        for (std::size_t i = 0, j = count - 1; i < j; ++i, --j) {
            std::uint8_t* a = run + i * blockBytes;
            std::uint8_t* b = run + j * blockBytes;
            std::copy(a, a + blockBytes, scratch.data());
            std::copy(b, b + blockBytes, a);
            std::copy(scratch.begin(), scratch.end(), b);
        }
    }
    return true;
}

}  // namespace Kalvenor::ImageProcessing
