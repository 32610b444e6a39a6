// Writes arbitrary bytes as a record of files in flight that a killed write of the image left in its
// folder (".image.<16 hex digits>.inflight"), beside the image as a write of this program leaves it
// (its header, the data file the header names and its components file), then loads the image and
// saves it again. In the bytes, "$D", "$I" and "$S" stand for the device, the inode number and the
// size of a data file of the writer's own name form that no header names, so that records naming
// that very file are reached; "$H" stands for the device, inode number and size of the header file
// and "$C" for those of the components file ("0 0 0" where there is none), so that records naming
// the header in place are reached; "$K" stands for those of a header that a killed write kept under
// a name of its own (".image.<16 hex digits>.replaced"). Leading flags: '!' adds a header that
// names the data file no header names, '~' leaves out the components file. The folder also holds a
// file of another name and a link to the data file.
// The load must give the image, with its components unless the record has a complete line naming
// the header file in place and none naming the components file in place. The save must succeed
// and remove the record (unless it is empty, as a record is for an instant after its creation); of
// the files it did not write it may remove the data file of the header it replaced, the components
// file (the image saved has no components), the data file no header names, that one only when
// the record has a line naming exactly that file and no header names it, and the kept header, only
// when the record has a line naming exactly that file.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "host/data/component/LabelDataComponent.h"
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
constexpr char kHeader[] = "image.mhd";
constexpr char kComponents[] = "image.components";
constexpr char kKept[] = ".image.fedcba9876543210.replaced";

fs::path const& workFolder() {
    static fs::path const folder = Fuzz::processFolder("inflight") / "out";
    return folder;
}

void writeFile(fs::path const& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

std::string readFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

/// A file's device, inode number and size, as a record names it; all 0 for none.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;

    static Identity of(fs::path const& path) {
        struct stat info {};
        check(::stat(path.c_str(), &info) == 0);
        return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::uint64_t(info.st_size)};
    }
    std::string text() const {
        return std::to_string(device) + " " + std::to_string(inode) + " " + std::to_string(size);
    }
};

/// Whether `record` has a complete line "<device> <inode> <size> <name>" that names the file `name`
/// described by `file`.
bool names(std::string_view record, Identity const& file, std::string_view name) {
    for (std::size_t end; (end = record.find('\n')) != std::string_view::npos;
         record.remove_prefix(end + 1)) {
        std::string_view line = record.substr(0, end);
        bool same = true;
        for (std::uint64_t value : {file.device, file.inode, file.size}) {
            std::size_t const space = line.find(' ');
            same = same && space != std::string_view::npos && numberIs(line.substr(0, space), value);
            line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
        }
        if (same && line == name) return true;
    }
    return false;
}

/// The image as a write of this program leaves it: its header text, the name and bytes of the data
/// file that the header names, and its components file's text; made once, by a save.
struct SavedImage {
    std::string header;
    std::string dataName;
    std::string data;
    std::string components;
};

SavedImage const& savedImage() {
    static SavedImage const saved = [] {
        fs::path const folder = Fuzz::processFolder("inflight") / "saved";
        fs::remove_all(folder);
        fs::create_directories(folder);
        SharedImageSet set(
            std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(2, 2, 1))));
        set.components().getOrCreate<LabelDataComponent>().setLabelName(1, "Liver");
        check(MetaImage::save(set, (folder / kHeader).string()));
        SavedImage image;
        image.header = readFile(folder / kHeader);
        std::string const key = "ElementDataFile = ";
        std::size_t const at = image.header.find(key);
        check(at != std::string::npos);
        image.dataName = image.header.substr(at + key.size(), image.header.find('\n', at) - at - key.size());
        image.data = readFile(folder / image.dataName);
        image.components = readFile(folder / kComponents);
        check(!image.components.empty());
        fs::remove_all(folder);
        return image;
    }();
    return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string_view bytes(reinterpret_cast<char const*>(data), size);
    bool namedByHeader = false;
    bool withComponents = true;
    for (; !bytes.empty() && (bytes[0] == '!' || bytes[0] == '~'); bytes.remove_prefix(1)) {
        if (bytes[0] == '!')
            namedByHeader = true;
        else
            withComponents = false;
    }

    SavedImage const& image = savedImage();
    fs::path const& folder = workFolder();
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / kOwnData, std::string_view("\x01\x02\x03\x04", 4));
    writeFile(folder / "mine.raw", "mine");
    fs::create_symlink(kOwnData, folder / "link.raw");
    writeFile(folder / kHeader, image.header);
    writeFile(folder / image.dataName, image.data);
    if (withComponents) writeFile(folder / kComponents, image.components);
    writeFile(folder / kKept, image.header);
    if (namedByHeader)
        writeFile(folder / "other.mhd", std::string("ObjectType = Image\nNDims = 2\nDimSize = 2 2\n"
                                                    "ElementType = MET_UCHAR\nElementDataFile = ") +
                                            kOwnData + "\n");
    Identity const own = Identity::of(folder / kOwnData);
    Identity const header = Identity::of(folder / kHeader);
    Identity const components = withComponents ? Identity::of(folder / kComponents) : Identity{};
    Identity const kept = Identity::of(folder / kKept);
    std::string record = replaced(std::string(bytes), "$D", std::to_string(own.device));
    record = replaced(record, "$I", std::to_string(own.inode));
    record = replaced(record, "$S", std::to_string(own.size));
    record = replaced(record, "$H", header.text());
    record = replaced(record, "$C", components.text());
    record = replaced(record, "$K", kept.text());
    writeFile(folder / kRecord, record);
    std::set<std::string> const before = entries(folder);

    // The components stay out only where the record names the header in place and not them.
    std::unique_ptr<SharedImageSet> const loaded = MetaImage::load((folder / kHeader).string());
    check(loaded != nullptr);
    bool const componentsExpected =
        withComponents && !(names(record, header, kHeader) && !names(record, components, kComponents));
    check(loaded->components().empty() != componentsExpected);

    SharedImageSet set(std::shared_ptr<Image>(TypedImage<unsigned char>::zeros(Eigen::Vector3i(2, 2, 1))));
    check(MetaImage::save(set, (folder / kHeader).string()));
    std::unique_ptr<SharedImageSet> const again = MetaImage::load((folder / kHeader).string());
    check(again != nullptr && again->components().empty());

    std::set<std::string> const after = entries(folder);
    // An empty record may be one being created this instant: it stays until it is a minute old.
    check(after.count(kRecord) == 0 || record.empty());
    for (std::string const& name : before) {
        if (name == kRecord || name == image.dataName || name == kComponents || after.count(name)) continue;
        check((name == kOwnData && !namedByHeader && names(record, own, kOwnData)) ||
              (name == kKept && names(record, kept, kKept)));
    }
    for (std::string const& name : after)
        check(before.count(name) || name == kHeader || name.rfind("image.", 0) == 0);
    return 0;
}
