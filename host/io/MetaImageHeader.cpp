/*
 * Converts MetaImage header text to a MetaImageHeader and back. For reading, splitEntries cuts the
 * text into key and value views, and parse then interprets them, with NDims first because it fixes
 * how many numbers the other entries need. Geometry is filled in and checked only once the entries
 * have been read, and the pixel data size is tested last. The two matrix methods convert between
 * the file's Offset, which locates the first pixel, and the translation of the image-to-world
 * matrix. format writes text in the layout that parse accepts, including the transposed direction
 * matrix.
 */
#include "host/io/MetaImageHeader.h"

#include <fmt/format.h>

#include <Eigen/LU>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <vector>

namespace Kalvenor {

namespace {

// Pairs a type's name in the file with the host's pixel type. parse searches by name and
// elementTypeName by pixel type, so one table serves both directions.
struct ElementType {
    std::string_view name;
    int pixelType;
};

constexpr ElementType kElementTypes[] = {
    {"MET_CHAR", Byte}, {"MET_UCHAR", UnsignedByte}, {"MET_SHORT", Short}, {"MET_USHORT", UnsignedShort},
    {"MET_INT", Int},   {"MET_UINT", UnsignedInt},   {"MET_FLOAT", Float}, {"MET_DOUBLE", Double},
};

// Several names may share a modality number. A header read with "CT" gets 2 and is written back as
// "MET_MOD_CT", the first entry with that number.
struct ModalityName {
    std::string_view name;
    int modality;
};

// The first name of each modality is the one written.
constexpr ModalityName kModalityNames[] = {
    {"LABEL", 8}, {"MET_MOD_CT", 2}, {"CT", 2}, {"MET_MOD_MR", 3}, {"MR", 3}, {"DOSE", 6},
};

// Dropping '\r' as well lets files with Windows line ends parse like the others. The result is a
// view into the argument and owns nothing.
std::string_view trimmed(std::string_view text) {
    std::size_t const first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    std::size_t const last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Runs of blanks count as one separator, so "1  2 3" gives three tokens and blank text gives none.
// The tokens are views into `text`.
std::vector<std::string_view> tokens(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t const start = text.find_first_not_of(" \t", pos);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        result.push_back(text.substr(start, end - start));
        pos = end;
    }
    return result;
}

// The whole token must be consumed: as an int, "1.5" stops at the point and is refused, as is a
// value out of the type's range. from_chars ignores the locale, so the decimal separator is a
// point on every system.
template <typename T>
bool parseNumber(std::string_view token, T& value) {
    auto const [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec != std::errc() || end != token.data() + token.size()) return false;
    // from_chars accepts "inf" and "nan", which would spread through the geometry, so they are
    // refused here.
    if constexpr (std::is_floating_point_v<T>) return std::isfinite(value);
    return true;
}

/// Reads exactly `count` numbers; false (with `error` set) otherwise.
template <typename T>
bool parseNumbers(std::string_view key, std::string_view value, std::size_t count, std::vector<T>& numbers,
                  std::string& error) {
    std::vector<std::string_view> const parts = tokens(value);
    // The count is checked before anything is converted, so surplus numbers are an error and are
    // not silently dropped.
    if (parts.size() != count) {
        error = fmt::format("{} needs {} values, found {}", key, count, parts.size());
        return false;
    }
    numbers.assign(count, T());
    for (std::size_t i = 0; i < count; ++i)
        if (!parseNumber(parts[i], numbers[i])) {
            error = fmt::format("{} has an invalid value '{}'", key, parts[i]);
            return false;
        }
    return true;
}

// Only these spellings are accepted; "TRUE", for example, is an error. `flag` keeps its value when
// the text is refused.
bool parseBool(std::string_view key, std::string_view value, bool& flag, std::string& error) {
    if (value == "True" || value == "true" || value == "1")
        flag = true;
    else if (value == "False" || value == "false" || value == "0")
        flag = false;
    else {
        error = fmt::format("{} must be True or False, found '{}'", key, value);
        return false;
    }
    return true;
}

// The three names are treated as the same entry, and canonicalKey lets a header hold only one of
// them.
bool isDirectionKey(std::string_view key) {
    return key == "TransformMatrix" || key == "Rotation" || key == "Orientation";
}
bool isOffsetKey(std::string_view key) {
    return key == "Offset" || key == "Position" || key == "Origin";
}
bool isByteOrderKey(std::string_view key) {
    return key == "BinaryDataByteOrderMSB" || key == "ElementByteOrderMSB";
}

/// Canonical key under which an entry is checked for duplicates (aliases count as the same entry).
std::string_view canonicalKey(std::string_view key) {
    // A header with both "Offset" and "Position" is refused as a duplicate, since either would set
    // the same field and the later one would win.
    if (isDirectionKey(key)) return "TransformMatrix";
    if (isOffsetKey(key)) return "Offset";
    if (isByteOrderKey(key)) return "BinaryDataByteOrderMSB";
    return key;
}

/// The entries of one header with their raw values, split off the text and checked for form.
struct RawHeader {
    // Both parts of each pair point into the header text, which must outlive this object.
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    // Length of the text up to the end of the ElementDataFile line, including its line break if
    // there is one.
    std::size_t textBytes = 0;
};

// Stops after the ElementDataFile line, so whatever follows, such as pixel data in the same file,
// is neither checked nor split.
std::optional<RawHeader> splitEntries(std::string_view text, std::string& error) {
    RawHeader raw;
    std::set<std::string_view> seen;
    std::size_t pos = 0;
    int lineNumber = 0;
    bool foundDataFile = false;
    while (pos < text.size() && !foundDataFile) {
        std::size_t lineEnd = text.find('\n', pos);
        bool const lastLine = lineEnd == std::string_view::npos;
        if (lastLine) lineEnd = text.size();
        std::size_t const next = lastLine ? text.size() : lineEnd + 1;
        // The limit covers the line break too and is tested before the line is examined, so an
        // overlong line is refused without being scanned for characters.
        if (next > MetaImageHeader::kMaxHeaderBytes) {
            error = fmt::format("header is longer than {} bytes", MetaImageHeader::kMaxHeaderBytes);
            return std::nullopt;
        }
        // Blank lines count towards the limit as well, because the counter goes up before they are
        // skipped.
        if (++lineNumber > MetaImageHeader::kMaxHeaderLines) {
            error = fmt::format("header has more than {} lines", MetaImageHeader::kMaxHeaderLines);
            return std::nullopt;
        }
        std::string_view const line = text.substr(pos, lineEnd - pos);
        pos = next;
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
        // taken for control characters. Tab and '\r' are let through for trimmed to handle.
        for (char c : line)
            if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7f) {
                error = fmt::format("line {} contains a control character", lineNumber);
                return std::nullopt;
            }
        if (trimmed(line).empty()) continue;
        // The first '=' separates key and value, so a value may itself contain that character.
        std::size_t const equals = line.find('=');
        if (equals == std::string_view::npos) {
            error = fmt::format("line {} is not of the form 'Key = Value'", lineNumber);
            return std::nullopt;
        }
        std::string_view const key = trimmed(line.substr(0, equals));
        std::string_view const value = trimmed(line.substr(equals + 1));
        if (key.empty()) {
            error = fmt::format("line {} has no key", lineNumber);
            return std::nullopt;
        }
        // insert reports false when the canonical key is already present; the message shows the
        // name as the file spells it.
        if (!seen.insert(canonicalKey(key)).second) {
            error = fmt::format("key '{}' appears twice", key);
            return std::nullopt;
        }
        raw.entries.emplace_back(key, value);
        foundDataFile = key == "ElementDataFile";
    }
    if (!foundDataFile) {
        error = "header has no ElementDataFile entry";
        return std::nullopt;
    }
    raw.textBytes = pos;
    return raw;
}

/// Whether every quantity derived from the geometry stays finite: the extent, the image-to-world matrix,
/// the world-to-image matrix an image keeps, the image-to-world matrix it gives back, and the Offset a
/// writer computes from that. Finite header values can still overflow in these products and sums.
bool geometryIsFinite(MetaImageHeader const& header) {
    if (!header.frameDescriptor().extent().allFinite()) return false;
    Eigen::Matrix4d const toWorld = header.matrixToWorld();
    Eigen::Matrix4d const fromWorld = toWorld.inverse();
    Eigen::Matrix4d const toWorldAgain = fromWorld.inverse();
    // Works on a copy, because setMatrixToWorld overwrites the rotation and offset of the header
    // being checked.
    MetaImageHeader written = header;
    written.setMatrixToWorld(toWorldAgain);
    return toWorld.allFinite() && fromWorld.allFinite() && toWorldAgain.allFinite() &&
           written.offset.allFinite();
}

}  // namespace

// Describes one frame only: the fourth dimension is left out, as it counts frames and adds nothing
// to the spatial extent.
ImageDescriptor MetaImageHeader::frameDescriptor() const {
    ImageDescriptor descriptor(pixelType, dimSize[0], dimSize[1], dimSize[2], channels);
    descriptor.setSpacing(spacing, true);
    return descriptor;
}

// Offset is the world position of pixel zero, whereas the matrix starts from image coordinates, in
// which pixel zero lies at p. The translation is therefore offset - R * p. With no rotation, an
// offset of 10 and p = -5 along an axis, it is 15, and pixel zero lands at 15 - 5 = 10 again.
Eigen::Matrix4d MetaImageHeader::matrixToWorld() const {
    Eigen::Vector3d const pixelZeroCentred = frameDescriptor().pixelToImage(Eigen::Vector3d::Zero());
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() = rotation;
    matrix.topRightCorner<3, 1>() = offset - rotation * pixelZeroCentred;
    return matrix;
}

// Inverse of matrixToWorld: a translation of 15 with p = -5 gives back the offset 10. The position
// of pixel zero comes from the header's own sizes and spacing, so those must hold their final
// values before this is called.
void MetaImageHeader::setMatrixToWorld(Eigen::Matrix4d const& matrixToWorld) {
    rotation = matrixToWorld.topLeftCorner<3, 3>();
    Eigen::Vector3d const pixelZeroCentred = frameDescriptor().pixelToImage(Eigen::Vector3d::Zero());
    offset = matrixToWorld.topRightCorner<3, 1>() + rotation * pixelZeroCentred;
}

// Judges the text alone and touches no file, so it cannot tell whether a name leads through a
// link. "LOCAL" is accepted as the keyword for data kept in the header's own file.
bool MetaImageHeader::isSafeDataFileName(std::string_view name) {
    if (name == "LOCAL") return true;
    if (name.empty() || name.front() == '/') return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return false;
    std::size_t pos = 0;
    // Looks at each part between slashes. Only a part that is exactly ".." is refused, so
    // "a..b.raw" passes. The loop also visits the empty part after a trailing slash and ends once
    // `pos` is past the size.
    while (pos <= name.size()) {
        std::size_t end = name.find('/', pos);
        if (end == std::string_view::npos) end = name.size();
        std::string_view const component = name.substr(pos, end - pos);
        if (component == "..") return false;
        pos = end + 1;
    }
    // A name that ends in a slash denotes a folder, not a data file.
    return name.back() != '/';
}

// Gives an empty view for a pixel type that the table lacks.
std::string_view MetaImageHeader::elementTypeName(int pixelType) {
    for (ElementType const& type : kElementTypes)
        if (type.pixelType == pixelType) return type.name;
    return {};
}

// Returns a header only when each check has passed; otherwise `error` holds the first problem met.
// `maxDataBytes` bounds both HeaderSize and the total size of the pixel data.
std::optional<MetaImageHeader> MetaImageHeader::parse(std::string_view text, std::string& error,
                                                      std::uint64_t maxDataBytes) {
    std::optional<RawHeader> raw = splitEntries(text, error);
    if (!raw) return std::nullopt;

    MetaImageHeader header;
    header.textBytes = raw->textBytes;
    bool haveDims = false, haveSize = false, haveType = false;
    // An empty vector means that the entry was absent, and the header's default then stays in
    // force.
    std::vector<double> spacing, offset, direction;

    // NDims comes first in valid files but is looked up first anyway, since the counts of the other
    // entries depend on it.
    for (auto const& [key, value] : raw->entries)
        if (key == "NDims") {
            if (!parseNumber(value, header.nDims) || header.nDims < 1 || header.nDims > 4) {
                error = fmt::format("NDims must be 1 to 4, found '{}'", value);
                return std::nullopt;
            }
            haveDims = true;
        }
    if (!haveDims) {
        error = "header has no NDims entry";
        return std::nullopt;
    }
    std::size_t const n = std::size_t(header.nDims);

    for (auto const& [key, value] : raw->entries) {
        if (key == "NDims") continue;
        if (key == "ObjectType") {
            if (value != "Image") {
                error = fmt::format("ObjectType '{}' is not an image", value);
                return std::nullopt;
            }
        } else if (key == "DimSize") {
            // The sizes go through a temporary vector, so each one is range-checked before it
            // reaches the header.
            std::vector<int> sizes;
            if (!parseNumbers(key, value, n, sizes, error)) return std::nullopt;
            for (std::size_t i = 0; i < n; ++i) {
                if (sizes[i] < 1 || sizes[i] > kMaxDimSize) {
                    error = fmt::format("DimSize values must be 1 to {}, found {}", kMaxDimSize, sizes[i]);
                    return std::nullopt;
                }
                header.dimSize[i] = sizes[i];
            }
            haveSize = true;
        } else if (key == "ElementNumberOfChannels") {
            if (!parseNumber(value, header.channels) || header.channels < 1 ||
                header.channels > kMaxChannels) {
                error =
                    fmt::format("ElementNumberOfChannels must be 1 to {}, found '{}'", kMaxChannels, value);
                return std::nullopt;
            }
        } else if (key == "ElementType") {
            for (ElementType const& type : kElementTypes)
                if (type.name == value) {
                    header.pixelType = type.pixelType;
                    haveType = true;
                }
            // The flag can only come from this entry, since splitEntries has already refused a
            // second ElementType.
            if (!haveType) {
                error = fmt::format("ElementType '{}' is not supported", value);
                return std::nullopt;
            }
        } else if (key == "ElementSpacing") {
            if (!parseNumbers(key, value, n, spacing, error)) return std::nullopt;
            for (double s : spacing) {
                if (!(s > 0)) {
                    error = fmt::format("ElementSpacing values must be positive, found {}", s);
                    return std::nullopt;
                }
                // Pixel positions divide by the spacing.
                if (!std::isfinite(1.0 / s)) {
                    // A value such as 1e-310 is above zero, yet its inverse is larger than the
                    // greatest double and becomes infinite.
                    error = fmt::format("ElementSpacing value {} is too small to invert", s);
                    return std::nullopt;
                }
            }
        } else if (isOffsetKey(key)) {
            if (!parseNumbers(key, value, n, offset, error)) return std::nullopt;
        } else if (isDirectionKey(key)) {
            // The matrix has n rows of n values, so an image with four dimensions needs 16 numbers
            // although only a 3 by 3 part is used.
            if (!parseNumbers(key, value, n * n, direction, error)) return std::nullopt;
        } else if (isByteOrderKey(key)) {
            if (!parseBool(key, value, header.bigEndian, error)) return std::nullopt;
        } else if (key == "BinaryData") {
            // The value is not stored: the entry is only checked, so that text pixels are refused
            // and not read as binary.
            bool binary = true;
            if (!parseBool(key, value, binary, error)) return std::nullopt;
            if (!binary) {
                error = "text (non-binary) pixel data is not supported";
                return std::nullopt;
            }
        } else if (key == "CompressedData") {
            bool compressed = false;
            if (!parseBool(key, value, compressed, error)) return std::nullopt;
            if (compressed) {
                error = "compressed pixel data is not supported";
                return std::nullopt;
            }
        } else if (key == "HeaderSize") {
            // The -1 is raised to 0 before the cast; as an unsigned number it would be huge and
            // fail the comparison with the limit.
            if (!parseNumber(value, header.headerSize) || header.headerSize < -1 ||
                std::uint64_t(std::max<std::int64_t>(header.headerSize, 0)) > maxDataBytes) {
                error =
                    fmt::format("HeaderSize must be -1 or a size up to {}, found '{}'", maxDataBytes, value);
                return std::nullopt;
            }
        } else if (key == "Modality") {
            // An unknown modality is not an error; the header keeps its default.
            for (ModalityName const& name : kModalityNames)
                if (name.name == value) header.modality = name.modality;
        } else if (key == "ElementDataFile") {
            if (!isSafeDataFileName(value)) {
                error = fmt::format(
                    "ElementDataFile '{}' must be LOCAL or a relative name inside the header's folder",
                    value);
                return std::nullopt;
            }
            header.dataFile = std::string(value);
        }
        // Other keys (ElementMin, AnatomicalOrientation, ...) carry nothing the host uses.
    }
    if (!haveSize) {
        error = "header has no DimSize entry";
        return std::nullopt;
    }
    if (!haveType) {
        error = "header has no ElementType entry";
        return std::nullopt;
    }

    // At most three axes carry geometry. With fewer dimensions, the remaining axes keep the
    // header's defaults.
    std::size_t const spatial = std::min<std::size_t>(n, 3);
    for (std::size_t i = 0; i < spatial; ++i) {
        if (!spacing.empty()) header.spacing[i] = spacing[i];
        if (!offset.empty()) header.offset[i] = offset[i];
        // Each row in the file is the direction of one image axis and becomes a column of
        // `rotation`. With n = 4, i = 1 and j = 2, value 6 goes to rotation(2, 1). The stride is
        // n, not 3, so the fourth column of the file is stepped over.
        for (std::size_t j = 0; j < spatial && !direction.empty(); ++j)
            header.rotation(j, i) = direction[i * n + j];
    }
    // The matrix is inverted later, so one that is singular or nearly so must stop here. A NaN
    // determinant would pass the comparison with 1e-12, hence the separate test for finiteness.
    double const determinant = header.rotation.determinant();
    if (!std::isfinite(determinant) || std::abs(determinant) < 1e-12) {
        error = "TransformMatrix is not invertible";
        return std::nullopt;
    }
    if (!geometryIsFinite(header)) {
        error =
            "the image's extent or its image-to-world matrix overflows (Offset, ElementSpacing and DimSize "
            "are too large together)";
        return std::nullopt;
    }

    // Dividing the limit avoids a product that could overflow. With a limit of 100 bytes and
    // frames of 30, the quotient is 3, so three frames pass and four are refused. Zero is ruled
    // out first, as it is the divisor.
    std::uint64_t const frameBytes = header.frameBytes();
    if (frameBytes == 0 || frameBytes > maxDataBytes ||
        std::uint64_t(header.frames()) > maxDataBytes / frameBytes) {
        error = fmt::format("pixel data would exceed {} bytes", maxDataBytes);
        return std::nullopt;
    }
    return header;
}

// Entries that parse would otherwise fill with defaults are written out too, except for the
// channel count, HeaderSize and a modality without a name.
std::string MetaImageHeader::format() const {
    std::string text = "ObjectType = Image\n";
    text += fmt::format("NDims = {}\n", nDims);
    // fmt prints a double with the fewest digits that still read back as the same value, so
    // geometry survives a round trip through parse.
    auto list = [](auto const& values, std::size_t count) {
        std::string line;
        for (std::size_t i = 0; i < count; ++i) line += fmt::format("{}{}", i ? " " : "", values[i]);
        return line;
    };
    std::size_t const n = std::size_t(nDims);
    std::size_t const spatial = std::min<std::size_t>(n, 3);
    // Starts from an identity matrix, unit spacing and zero offset, so a fourth dimension gets
    // neutral values: its row and column of the matrix hold only the 1 on the diagonal.
    std::vector<double> direction(n * n, 0.0), spacingValues(n, 1.0), offsetValues(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) direction[i * n + i] = 1.0;
    for (std::size_t i = 0; i < spatial; ++i) {
        spacingValues[i] = spacing[i];
        offsetValues[i] = offset[i];
        // Transposes back, mirroring parse: column i of `rotation` becomes row i in the file.
        for (std::size_t j = 0; j < spatial; ++j) direction[i * n + j] = rotation(j, i);
    }
    text += "BinaryData = True\n";
    text += fmt::format("BinaryDataByteOrderMSB = {}\n", bigEndian ? "True" : "False");
    text += "CompressedData = False\n";
    text += "TransformMatrix = " + list(direction, n * n) + "\n";
    text += "Offset = " + list(offsetValues, n) + "\n";
    text += "ElementSpacing = " + list(spacingValues, n) + "\n";
    text += "DimSize = " + list(dimSize, n) + "\n";
    // Stops at the first match, so only one line is written; a modality that the table lacks gets
    // none.
    for (ModalityName const& name : kModalityNames)
        if (name.modality == modality) {
            text += fmt::format("Modality = {}\n", name.name);
            break;
        }
    if (channels != 1) text += fmt::format("ElementNumberOfChannels = {}\n", channels);
    if (headerSize != 0) text += fmt::format("HeaderSize = {}\n", headerSize);
    text += fmt::format("ElementType = {}\n", elementTypeName(pixelType));
    // Must stay the last line, because splitEntries stops reading entries there.
    text += fmt::format("ElementDataFile = {}\n", dataFile);
    return text;
}

}  // namespace Kalvenor
