#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>
#include <vector>

#include "host/data/geometry/Mesh.h"

// Header-only, so that suites which link only the data library can use it.
namespace Kalvenor::Testing {

/// Vertices of an axis-aligned cube (vertex i = x + 2y + 4z, x, y, z in {0, 1}) and its twelve
/// triangles, counter-clockwise seen from outside.
inline std::vector<Eigen::Vector3i> cubeFaces(int firstVertex = 0) {
    std::vector<Eigen::Vector3i> faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                          {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
    for (Eigen::Vector3i& face : faces) face.array() += firstVertex;
    return faces;
}

inline std::vector<Eigen::Vector3d> cubeVertices(Eigen::Vector3d const& center, double side) {
    std::vector<Eigen::Vector3d> vertices;
    for (int i = 0; i < 8; ++i)
        vertices.push_back(center +
                           side * Eigen::Vector3d((i & 1) - 0.5, ((i >> 1) & 1) - 0.5, ((i >> 2) & 1) - 0.5));
    return vertices;
}

/// A closed cube of the given side around `center`, faces outward.
inline std::unique_ptr<Mesh> makeCube(Eigen::Vector3d const& center, double side, std::string name = "cube") {
    return std::make_unique<Mesh>(cubeVertices(center, side), cubeFaces(), std::move(name));
}

/// Two separate closed cubes in one mesh.
inline std::unique_ptr<Mesh> makeTwoCubes(Eigen::Vector3d const& centerA, double sideA,
                                          Eigen::Vector3d const& centerB, double sideB) {
    std::vector<Eigen::Vector3d> vertices = cubeVertices(centerA, sideA);
    std::vector<Eigen::Vector3d> const second = cubeVertices(centerB, sideB);
    vertices.insert(vertices.end(), second.begin(), second.end());
    std::vector<Eigen::Vector3i> faces = cubeFaces();
    std::vector<Eigen::Vector3i> const secondFaces = cubeFaces(8);
    faces.insert(faces.end(), secondFaces.begin(), secondFaces.end());
    return std::make_unique<Mesh>(std::move(vertices), std::move(faces), "two cubes");
}

/// The same cube as a triangle soup: every triangle has three vertices of its own, as marching
/// cubes and file formats without shared vertices produce.
inline std::unique_ptr<Mesh> makeCubeSoup(Eigen::Vector3d const& center, double side) {
    std::vector<Eigen::Vector3d> const corners = cubeVertices(center, side);
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Eigen::Vector3i> faces;
    for (Eigen::Vector3i const& face : cubeFaces()) {
        int const first = int(vertices.size());
        for (int corner = 0; corner < 3; ++corner) vertices.push_back(corners[std::size_t(face[corner])]);
        faces.emplace_back(first, first + 1, first + 2);
    }
    return std::make_unique<Mesh>(std::move(vertices), std::move(faces), "cube soup");
}

}  // namespace Kalvenor::Testing
