#pragma once

#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/data/image/ImageDescriptor.h"

namespace Kalvenor {

/// The fields of a MetaImage header (".mhd" beside a raw file, or ".mha" with the data after the header)
/// that the host reads and writes, and the checks that make untrusted headers safe to act on.
///
/// Limits: the header text is at most `kMaxHeaderBytes` bytes and `kMaxHeaderLines` lines up to and
/// including the `ElementDataFile` line; NDims 1 to 4, each DimSize 1 to 65536, 1 to 4 channels, one of
/// the eight element types, and at most `maxDataBytes` bytes of pixel data. A fourth dimension counts
/// frames. `ElementDataFile` is "LOCAL" or a relative file name without ".." that stays inside the
/// header's folder (symbolic links are checked when the file is opened, see `MetaImage`).
///
/// Geometry: `TransformMatrix` holds the world direction of image axis i in values i*N .. i*N+N-1;
/// `Offset` is the world position of the centre of pixel 0; `ElementSpacing` is in millimetres. Finite
/// values whose products overflow are refused too: every spacing must have a finite inverse, and the
/// extent, the image-to-world matrix and its inverse must be finite.
class MetaImageHeader {
public:
    static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
    static constexpr int kMaxHeaderLines = 200;
    static constexpr int kMaxDimSize = 65536;
    static constexpr int kMaxChannels = 4;
    static constexpr std::uint64_t kDefaultMaxDataBytes = std::uint64_t(2) << 30;

    int nDims = 3;
    std::array<int, 4> dimSize = {1, 1, 1, 1};
    int channels = 1;
    int pixelType = UnsignedByte;
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    Eigen::Vector3d offset = Eigen::Vector3d::Zero();
    /// Column i: world direction of image axis i.
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    bool bigEndian = false;
    /// Host modality number (0 when the header names none or one the host does not know).
    int modality = 0;
    /// "LOCAL" or the data file's name relative to the header's folder.
    std::string dataFile = "LOCAL";
    /// Bytes to skip in the data file before the pixels; -1 means the pixels are the file's last bytes.
    std::int64_t headerSize = 0;
    /// Length of the header text up to and including the line break after `ElementDataFile`; for a
    /// "LOCAL" file the pixels start here (plus `headerSize`).
    std::size_t textBytes = 0;

    bool isLocal() const { return dataFile == "LOCAL"; }
    int frames() const { return nDims == 4 ? dimSize[3] : 1; }
    /// Type, size, channels and spacing of one frame (spacing flag set: the file states millimetres).
    ImageDescriptor frameDescriptor() const;
    std::uint64_t frameBytes() const { return frameDescriptor().byteSize(); }
    /// Pixel bytes of all frames (never overflows: `parse` refuses what would).
    std::uint64_t dataBytes() const { return frameBytes() * std::uint64_t(frames()); }

    /// Image to world (the centred image frame of `ImageDescriptor::pixelToImage`): rotation, and the
    /// translation that puts pixel 0 on `offset`.
    Eigen::Matrix4d matrixToWorld() const;
    /// Fills rotation and offset from an image-to-world matrix of a frame with this header's sizes and
    /// spacing (the inverse of `matrixToWorld`).
    void setMatrixToWorld(Eigen::Matrix4d const& matrixToWorld);

    /// Reads a header up to its `ElementDataFile` line (whatever follows, such as the pixels of a ".mha"
    /// file, is not looked at; `textBytes` says where it starts). Returns nothing and sets `error` to a
    /// sentence naming the first problem found.
    static std::optional<MetaImageHeader> parse(std::string_view text, std::string& error,
                                                std::uint64_t maxDataBytes = kDefaultMaxDataBytes);

    /// The header text that `parse` reads back into the same fields.
    std::string format() const;

    /// Whether `name` is acceptable as `ElementDataFile`: "LOCAL" or a non-empty relative path without
    /// ".." components, control characters or backslashes.
    static bool isSafeDataFileName(std::string_view name);

    /// The "MET_..." name of a pixel type, empty when MetaImage has none.
    static std::string_view elementTypeName(int pixelType);
};

}  // namespace Kalvenor
