// Writes arbitrary bytes as the headers that a save finds in its folder: the header it replaces (the
// bytes up to the first NUL) and another header beside it (the rest). The folder also holds a data
// file with a name of the writer's own form, a file of another name, and a link to the first. The save
// must succeed and leave every file it did not write, except the data file of the header it replaced,
// and that one only when the replaced header is exactly what the writer writes, names it, and the
// other header, which the reader loads, does not name it (nor the link to it).
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/fuzz/FuzzSupport.h"
#include "host/io/MetaImage.h"
#include "host/io/MetaImageHeader.h"

using namespace Kalvenor;
using Fuzz::check;
namespace fs = std::filesystem;

namespace {

constexpr char kOwnData[] = "image.0123456789abcdef.raw";

fs::path const& workFolder() {
    static fs::path const folder = Fuzz::processFolder("replace") / "out";
    return folder;
}

void writeFile(fs::path const& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

std::set<std::string> entries(fs::path const& folder) {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

/// The data file a header text names, empty when it is no header with one.
std::string dataFileOf(std::string_view text) {
    std::string error;
    std::optional<MetaImageHeader> header = MetaImageHeader::parse(text, error, ~std::uint64_t(0));
    return header && !header->isLocal() ? header->dataFile : std::string();
}

/// Whether the writer may remove its data file after replacing the header `replaced`, the other
/// header being `other`, which the reader loads (`otherLoads`) or not: one it does not load might
/// name any file.
bool mayRemoveOwnData(std::string_view replaced, std::string_view other, bool otherLoads) {
    std::string error;
    std::optional<MetaImageHeader> header = MetaImageHeader::parse(replaced, error, ~std::uint64_t(0));
    if (!header || header->dataFile != kOwnData || header->format() != replaced || header->dataBytes() != 4 ||
        header->headerSize != 0 || header->bigEndian || !otherLoads)
        return false;
    std::string const named = dataFileOf(other);
    return named != kOwnData && named != "link.raw";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    std::size_t const split = bytes.find('\0');
    std::string_view const replaced = bytes.substr(0, split);
    std::string_view const other =
        split == std::string_view::npos ? std::string_view() : bytes.substr(split + 1);

    fs::path const& folder = workFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / "image.mhd", replaced);
    writeFile(folder / "other.mhd", other);
    writeFile(folder / kOwnData, std::string_view("\x01\x02\x03\x04", 4));
    writeFile(folder / "mine.raw", "mine");
    fs::create_symlink(kOwnData, folder / "link.raw");
    std::set<std::string> const before = entries(folder);
    bool otherLoads = false;
    MetaImage::loadSharedImage((folder / "other.mhd").string(), nullptr, false, false, true, &otherLoads);

    SharedImageSet set(std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(2, 2, 1))));
    check(MetaImage::save(set, (folder / "image.mhd").string()));
    check(MetaImage::load((folder / "image.mhd").string()) != nullptr);

    std::set<std::string> const after = entries(folder);
    std::ifstream header(folder / "image.mhd", std::ios::binary);
    std::string const written = dataFileOf(std::string(std::istreambuf_iterator<char>(header), {}));
    for (std::string const& name : before) {
        if (name == "image.mhd" || after.count(name)) continue;
        check(name == kOwnData && mayRemoveOwnData(replaced, other, otherLoads));
    }
    for (std::string const& name : after) check(before.count(name) || name == written);
    return 0;
}
