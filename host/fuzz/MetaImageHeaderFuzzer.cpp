// Feeds arbitrary bytes to the MetaImage header parser, and as a ".mha" file to the reader, checking
// that whatever the parser accepts is within its limits and survives a write and re-read unchanged, and
// that whatever the reader loads can be saved and loaded again.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/data/image/SharedImageSet.h"
#include "host/fuzz/FuzzSupport.h"
#include "host/io/MetaImage.h"
#include "host/io/MetaImageHeader.h"

using namespace Kalvenor;
using Fuzz::check;
namespace fs = std::filesystem;

namespace {

fs::path const& workFolder() {
    static fs::path const folder = [] {
        fs::path path = Fuzz::processFolder("header");
        // A data file that fuzzed headers may name.
        std::ofstream(path / "data.raw", std::ios::binary) << std::string(64, '\x5a');
        return path;
    }();
    return folder;
}

void checkAccepted(MetaImageHeader const& header) {
    check(header.nDims >= 1 && header.nDims <= 4);
    for (int i = 0; i < header.nDims; ++i)
        check(header.dimSize[std::size_t(i)] >= 1 &&
              header.dimSize[std::size_t(i)] <= MetaImageHeader::kMaxDimSize);
    check(header.channels >= 1 && header.channels <= MetaImageHeader::kMaxChannels);
    check(isDispatchablePixelType(header.pixelType));
    check(header.dataBytes() <= Fuzz::kMaxDataBytes);
    check(MetaImageHeader::isSafeDataFileName(header.dataFile));
    check(header.matrixToWorld().allFinite());

    std::string error;
    auto again = MetaImageHeader::parse(header.format(), error, Fuzz::kMaxDataBytes);
    check(again.has_value());
    check(again->dimSize == header.dimSize && again->nDims == header.nDims &&
          again->channels == header.channels);
    check(again->pixelType == header.pixelType && again->dataFile == header.dataFile);
    check(again->spacing == header.spacing && again->offset == header.offset &&
          again->rotation == header.rotation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    MetaImage::setMaxDataBytes(Fuzz::kMaxDataBytes);

    std::string_view const text(reinterpret_cast<char const*>(data), size);
    std::string error;
    if (auto header = MetaImageHeader::parse(text, error, Fuzz::kMaxDataBytes))
        checkAccepted(*header);
    else
        check(!error.empty());

    fs::path const file = workFolder() / "input.mha";
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
    auto set = MetaImage::load(file.string());
    if (!set) return 0;
    check(set->size() >= 1 && set->mem(0) != nullptr);
    // Whatever loads can be saved and loaded again.
    fs::path const saved = workFolder() / "saved.mha";
    check(MetaImage::save(*set, saved.string()));
    auto again = MetaImage::load(saved.string());
    check(again && again->size() == set->size());
    return 0;
}
