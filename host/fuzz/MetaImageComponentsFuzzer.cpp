// Writes arbitrary bytes as the components file beside a valid MetaImage and loads the image. The image
// must load whatever the file holds; the components that were restored must survive a save and a load.
// A histogram component's stored bucket limit must not set the work of a histogram of the image beyond
// what its four values can fill.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/core/properties/PropertiesIO.h"
#include "host/data/component/HistogramDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/fuzz/FuzzSupport.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;
using Fuzz::check;
namespace fs = std::filesystem;

namespace {

fs::path const& workFolder() {
    static fs::path const folder = [] {
        fs::path path = Fuzz::processFolder("components");
        fs::create_directories(path / "saved");
        std::ofstream(path / "image.mhd", std::ios::binary)
            << "ObjectType = Image\nNDims = 3\nDimSize = 2 2 1\nElementType = MET_UCHAR\nModality = LABEL\n"
               "ElementDataFile = image.raw\n";
        std::ofstream(path / "image.raw", std::ios::binary) << std::string("\x00\x01\x02\x03", 4);
        return path;
    }();
    return folder;
}

std::string componentsText(SharedImageSet const& set) {
    Properties properties("components");
    set.components().configuration(&properties);
    return PropertiesIO::saveToString(properties);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();

    fs::path const& folder = workFolder();
    std::ofstream(folder / "image.components", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data), std::streamsize(size));
    std::unique_ptr<SharedImageSet> set = MetaImage::load((folder / "image.mhd").string());
    check(set != nullptr && set->size() == 1);
    if (auto const* histogram = set->components().get<HistogramDataComponent>()) {
        int const buckets = histogram->maxNumBuckets(0);
        check(buckets >= 1 && buckets <= 256);
        auto const [low, high] = histogram->minmax(0);
        std::shared_ptr<SharedImage> const drawn =
            histogram->derivedHistogram(0, buckets, Eigen::Vector2d(low, high));
        check(drawn && drawn->mem() && drawn->mem()->elementCount() == std::uint64_t(buckets));
    }

    fs::path const saved = folder / "saved" / "image.mhd";
    check(MetaImage::save(*set, saved.string()));
    std::unique_ptr<SharedImageSet> again = MetaImage::load(saved.string());
    check(again != nullptr);
    check(componentsText(*again) == componentsText(*set));
    return 0;
}
