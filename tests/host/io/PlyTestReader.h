#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Kalvenor::Testing {

/// What a binary little-endian PLY file written by the host holds, read back independently of the
/// writer: the header lines and the decoded elements.
struct PlyContent {
    std::vector<std::string> header;
    std::vector<Eigen::Vector3d> positions;
    std::vector<Eigen::Vector3d> normals;
    std::vector<Eigen::Vector3i> faces;
};

/// Reads the layout the host writes (double x y z [nx ny nz], uchar/int face lists); nothing when
/// the file does not follow it or has bytes left over.
inline std::optional<PlyContent> readPly(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::string const bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t const end = bytes.find("end_header\n");
    if (end == std::string::npos) return std::nullopt;
    PlyContent content;
    std::istringstream headerText(bytes.substr(0, end));
    std::size_t vertices = 0, faces = 0;
    int doubles = 0;
    for (std::string line; std::getline(headerText, line);) {
        content.header.push_back(line);
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (first == "element" && second == "vertex") vertices = std::stoul(third);
        if (first == "element" && second == "face") faces = std::stoul(third);
        if (first == "property" && second == "double") ++doubles;
    }
    std::size_t at = end + std::strlen("end_header\n");
    auto take = [&](void* out, std::size_t size) {
        if (at + size > bytes.size()) return false;
        std::memcpy(out, bytes.data() + at, size);
        at += size;
        return true;
    };
    for (std::size_t v = 0; v < vertices; ++v) {
        double values[6] = {};
        for (int i = 0; i < doubles; ++i)
            if (!take(&values[i], sizeof(double))) return std::nullopt;
        content.positions.emplace_back(values[0], values[1], values[2]);
        if (doubles == 6) content.normals.emplace_back(values[3], values[4], values[5]);
    }
    for (std::size_t f = 0; f < faces; ++f) {
        unsigned char count = 0;
        std::int32_t index[3] = {};
        if (!take(&count, 1) || count != 3 || !take(index, sizeof index)) return std::nullopt;
        content.faces.emplace_back(index[0], index[1], index[2]);
    }
    if (at != bytes.size()) return std::nullopt;
    return content;
}

}  // namespace Kalvenor::Testing
