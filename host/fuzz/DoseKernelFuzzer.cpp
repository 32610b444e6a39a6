// Reads arbitrary bytes the way the dose computation reads its kernels: a ".mhd" header (the bytes up to
// the first NUL) beside a data file (the bytes after it), loaded by `MetaImage::loadSharedImage` and
// handed to the GPU convolution filter's kernel check. The folder also holds a file outside it and a
// link leading there, so that headers naming either must be refused. Whatever loads must be a frame
// within the reader's limits, and the filter must accept exactly the one-channel kernels of odd sizes
// up to its limit, with the original values as weights.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/data/image/SharedImage.h"
#include "host/fuzz/FuzzSupport.h"
#include "host/gl/filter/GlConvolutionFilter.h"
#include "host/io/MetaImage.h"
#include "host/io/MetaImageHeader.h"

using namespace Kalvenor;
using Fuzz::check;
namespace fs = std::filesystem;

namespace {

fs::path const& kernelFolder() {
    static fs::path const folder = [] {
        fs::path root = Fuzz::processFolder("kernels");
        fs::create_directories(root / "kernels");
        std::ofstream(root / "outside.raw", std::ios::binary) << std::string(64, '\x01');
        std::error_code ignored;
        fs::create_symlink(root / "outside.raw", root / "kernels" / "link.raw", ignored);
        return root / "kernels";
    }();
    return folder;
}

bool usableShape(MemImage const& kernel) {
    Eigen::Vector3i const size = kernel.dimensions();
    return kernel.channels() == 1 && size.x() % 2 == 1 && size.y() % 2 == 1 && size.z() % 2 == 1 &&
           (size.array() <= GlConvolutionFilter::kMaxKernelSize).all();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    MetaImage::setMaxDataBytes(Fuzz::kMaxDataBytes);

    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    std::size_t const split = bytes.find('\0');
    std::string_view const header = bytes.substr(0, split);
    std::string_view const pixels =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);
    fs::path const& folder = kernelFolder();
    std::ofstream(folder / "bone.mhd", std::ios::binary | std::ios::trunc)
        .write(header.data(), std::streamsize(header.size()));
    std::ofstream(folder / "bone.raw", std::ios::binary | std::ios::trunc)
        .write(pixels.data(), std::streamsize(pixels.size()));

    bool read = false;
    std::shared_ptr<SharedImage> kernel =
        MetaImage::loadSharedImage((folder / "bone.mhd").string(), nullptr, false, false, false, &read);
    check(read == (kernel != nullptr));
    if (!kernel) return 0;
    MemImage const* values = kernel->mem();
    check(values != nullptr);
    check(values->channels() >= 1 && values->channels() <= MetaImageHeader::kMaxChannels);
    check(std::uint64_t(values->byteSize()) <= Fuzz::kMaxDataBytes);

    GlConvolutionFilter filter;
    filter.setKernel(*values);
    check(filter.good() == usableShape(*values));
    if (!filter.good()) return 0;
    ImageDescriptor const& descriptor = values->descriptor();
    for (std::size_t i = 0; i < values->elementCount(); ++i) {
        float const expected = float(descriptor.storageToOriginal(values->element(i)));
        float const weight = filter.kernel()->pointer()[i];
        check(weight == expected || (weight != weight && expected != expected));
    }
    return 0;
}
