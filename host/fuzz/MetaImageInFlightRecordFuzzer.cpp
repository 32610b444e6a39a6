// Writes arbitrary bytes as a record of files in flight that a killed write of the image left in its
// folder (".image.<16 hex digits>.inflight"), then saves the image there. In the bytes, "$D", "$I"
// and "$S" stand for the device, the inode number and the size of a data file of the writer's own
// name form that no header names, so that records naming that very file are reached; a leading '!'
// adds a header that names it. The folder also holds a file of another name and a link to the data
// file. The save must succeed and remove the record (unless it is empty, as a record is for an
// instant after its creation); of the files it did not write it may remove the data file alone, and
// only when the record has a line naming exactly that file and no header names it.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/fuzz/FuzzSupport.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;
using Fuzz::check;
namespace fs = std::filesystem;

namespace {

constexpr char kOwnData[] = "image.0123456789abcdef.raw";
constexpr char kRecord[] = ".image.0123456789abcdef.inflight";

fs::path const& workFolder() {
    static fs::path const folder = Fuzz::processFolder("inflight") / "out";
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

/// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string const& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

/// The value of `digits` when it is a decimal number (leading zeros allowed) that fits 64 bits.
bool numberIs(std::string_view digits, std::uint64_t value) {
    if (digits.empty()) return false;
    std::uint64_t parsed = 0;
    for (char c : digits) {
        if (c < '0' || c > '9' || parsed > (~std::uint64_t(0) - std::uint64_t(c - '0')) / 10) return false;
        parsed = parsed * 10 + std::uint64_t(c - '0');
    }
    return parsed == value;
}

/// Whether `record` has a complete line "<device> <inode> <size> <name>" that names the file `name`
/// described by `info`.
bool names(std::string_view record, struct stat const& info, std::string_view name) {
    for (std::size_t end; (end = record.find('\n')) != std::string_view::npos; record.remove_prefix(end + 1)) {
        std::string_view line = record.substr(0, end);
        bool same = true;
        for (std::uint64_t value :
             {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size)}) {
            std::size_t const space = line.find(' ');
            same = same && space != std::string_view::npos && numberIs(line.substr(0, space), value);
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
        if (same && line == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    bool const namedByHeader = !bytes.empty() && bytes[0] == '!';
    if (namedByHeader) bytes.remove_prefix(1);

    fs::path const& folder = workFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / kOwnData, std::string_view("\x01\x02\x03\x04", 4));
    writeFile(folder / "mine.raw", "mine");
    fs::create_symlink(kOwnData, folder / "link.raw");
    if (namedByHeader)
        writeFile(folder / "other.mhd", std::string("ObjectType = Image\nNDims = 2\nDimSize = 2 2\n"
                                                    "ElementType = MET_UCHAR\nElementDataFile = ") +
                                            kOwnData + "\n");
    struct stat own {};
    check(::stat((folder / kOwnData).c_str(), &own) == 0);
    std::string record = replaced(std::string(bytes), "$D", std::to_string(std::uint64_t(own.st_dev)));
    record = replaced(record, "$I", std::to_string(std::uint64_t(own.st_ino)));
    record = replaced(record, "$S", std::to_string(std::uint64_t(own.st_size)));
    writeFile(folder / kRecord, record);
    std::set<std::string> const before = entries(folder);

    SharedImageSet set(std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(2, 2, 1))));
    check(MetaImage::save(set, (folder / "image.mhd").string()));
    check(MetaImage::load((folder / "image.mhd").string()) != nullptr);

    std::set<std::string> const after = entries(folder);
    // An empty record may be one being created this instant: it stays until it is a minute old.
    check(after.count(kRecord) == 0 || record.empty());
    for (std::string const& name : before) {
        if (name == kRecord || after.count(name)) continue;
        check(name == kOwnData && !namedByHeader && names(record, own, kOwnData));
    }
    for (std::string const& name : after)
        check(before.count(name) || name == "image.mhd" || name.rfind("image.", 0) == 0);
    return 0;
}
