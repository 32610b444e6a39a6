/*
 * Writes a mesh as a text header followed by packed binary records, one for each vertex and then
 * one for each face. The header fixes the layout that readers rely on, so its property order,
 * types and counts must change together with the loops in `save`. Everything goes through one
 * `AtomicFileWriter`, whose `commit` decides the result.
 */
#include "host/io/PlyMesh.h"

#include <fmt/format.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <array>
#include <cstdint>
#include <cstring>

#include "host/core/log/Log.h"
#include "host/data/geometry/Mesh.h"
#include "host/io/AtomicFileWriter.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "IO.Geometry";

/// The bytes of a value in little-endian order, whatever the machine's order.
template <typename T>
void appendLittleEndian(std::string& out, T value) {
    std::array<unsigned char, sizeof(T)> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(T));
    // The first byte in memory of a 16-bit 1 is 1 on a little-endian machine and 0 on a big-endian
    // one. Either way an `std::int32_t` of 3 is appended as 03 00 00 00.
    std::uint16_t const probe = 1;
    bool const bigEndian = *reinterpret_cast<unsigned char const*>(&probe) == 0;
    if (bigEndian)
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    out.append(reinterpret_cast<char const*>(bytes.data()), bytes.size());
}

std::string header(Mesh const& mesh) {
    std::string name = mesh.name();
    // A line break in the name would end the comment line and turn the rest of the name into
    // header lines.
    for (char& c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    std::string text = "ply\nformat binary_little_endian 1.0\n";
    if (!name.empty()) text += "comment name " + name + "\n";
    text += fmt::format("element vertex {}\nproperty double x\nproperty double y\nproperty double z\n",
                        mesh.numberOfVertices());
    if (mesh.hasNormals()) text += "property double nx\nproperty double ny\nproperty double nz\n";
    text += fmt::format("element face {}\nproperty list uchar int vertex_indices\nend_header\n",
                        mesh.numberOfFaces());
    return text;
}

}  // namespace

bool PlyMesh::save(Mesh const& mesh, std::string const& path) {
    AtomicFileWriter file(path);
    file.write(header(mesh));

    Eigen::Matrix4d const toWorld = mesh.matrixToWorld();
    // Normals go through the inverse transpose, which keeps them perpendicular to the surface.
    Eigen::Matrix3d const normalMatrix = toWorld.topLeftCorner<3, 3>().inverse().transpose();
    std::string record;
    // A vertex record takes 3 * 8 = 24 bytes, or 48 with normals. A failed write ends the loop,
    // and `commit` below reports it.
    for (int v = 0; v < mesh.numberOfVertices() && file.good(); ++v) {
        record.clear();
        Eigen::Vector3d const p = (toWorld * mesh.vertex(v).homogeneous()).hnormalized();
        for (int i = 0; i < 3; ++i) appendLittleEndian(record, p[i]);
        if (mesh.hasNormals()) {
            Eigen::Vector3d n = normalMatrix * mesh.normals()[std::size_t(v)];
            // The inverse transpose changes lengths, so the normal is scaled back to 1. A zero
            // normal has no direction and is written as zeros.
            if (n.norm() > 0.0) n.normalize();
            for (int i = 0; i < 3; ++i) appendLittleEndian(record, n[i]);
        }
        file.write(record);
    }
    for (Eigen::Vector3i const& face : mesh.faces()) {
        if (!file.good()) break;
        // One count byte and three 4-byte indices, 13 bytes a face, as "list uchar int" declares.
        record.assign(1, char(3));
        for (int i = 0; i < 3; ++i) appendLittleEndian(record, std::int32_t(face[i]));
        file.write(record);
    }
    if (!file.commit()) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot write the mesh " + mesh.name() + ": " + file.error());
        return false;
    }
    return true;
}

}  // namespace Kalvenor
