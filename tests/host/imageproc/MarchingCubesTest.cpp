#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <new>
#include <random>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/MarchingCubes.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/MeshChecks.h"

using namespace Kalvenor;

namespace {

template <typename T, typename Fn>
TypedImage<T> volume(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing, Fn value) {
    TypedImage<T> image(size);
    image.setSpacing(spacing, true);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) image.setValue(T(value(x, y, z)), x, y, z);
    return image;
}

std::size_t countInside(TypedImage<unsigned char> const& image) {
    return std::size_t(std::count_if(image.pointer(), image.pointer() + image.elementCount(),
                                     [](unsigned char v) { return v > 0; }));
}

/// The faces as sorted triples of rounded vertex positions, independent of vertex numbering.
std::vector<std::array<long, 9>> faceGeometry(Mesh const& mesh) {
    std::vector<std::array<long, 9>> result;
    for (Eigen::Vector3i const& face : mesh.faces()) {
        std::array<Eigen::Vector3d, 3> corners = {mesh.vertex(face[0]), mesh.vertex(face[1]),
                                                  mesh.vertex(face[2])};
        // Keep the turning direction: rotate the smallest corner first.
        int const first = int(std::min_element(corners.begin(), corners.end(),
                                               [](auto const& a, auto const& b) {
                                                   return std::lexicographical_compare(
                                                       a.data(), a.data() + 3, b.data(), b.data() + 3);
                                               }) -
                              corners.begin());
        std::array<long, 9> key{};
        for (int i = 0; i < 3; ++i)
            for (int c = 0; c < 3; ++c)
                key[std::size_t(3 * i + c)] = std::lround(corners[std::size_t((first + i) % 3)][c] * 1e6);
        result.push_back(key);
    }
    std::sort(result.begin(), result.end());
    return result;
}

/// The volume the surface encloses, positive when its faces turn outwards.
double signedVolume(Mesh const& mesh) {
    double sixfold = 0.0;
    for (Eigen::Vector3i const& f : mesh.faces())
        sixfold += mesh.vertex(f[0]).dot(mesh.vertex(f[1]).cross(mesh.vertex(f[2])));
    return sixfold / 6.0;
}

}  // namespace

// A voxelised sphere gives a closed surface, turned outwards, enclosing the voxels' volume.
TEST(MarchingCubes, SphereIsClosedAndEnclosesItsVoxels) {
    Eigen::Vector3d const spacing(0.5, 0.75, 1.25);
    auto const sphere = volume<unsigned char>({48, 47, 46}, {1, 1, 1}, [](int x, int y, int z) {
        return (Eigen::Vector3d(x, y, z) - Eigen::Vector3d(23.5, 23, 22.5)).norm() <= 20.0 ? 1 : 0;
    });
    TypedImage<unsigned char> scaled(sphere);
    scaled.setSpacing(spacing, true);
    auto mesh = MarchingCubes::computeIsosurface(&scaled, 0.5f, true);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->isClosed());
    EXPECT_EQ(MeshProcessing::ConnectedComponents::labelConnectedComponents(mesh.get()), 1);
    double const voxelVolume = double(countInside(sphere)) * spacing.prod();
    double const enclosed = signedVolume(*mesh);
    EXPECT_NEAR(enclosed / voxelVolume, 1.0, 0.02);
    // Vertices lie half way between inside and outside voxel centres: within the box of the
    // voxels, in index times spacing.
    for (Eigen::Vector3d const& v : mesh->vertices()) {
        EXPECT_GE(v.minCoeff(), 0.0);
        EXPECT_LE(v.x(), 47 * spacing.x());
    }
}

// One voxel: an octahedron through the six edge midpoints around it, turned outwards.
TEST(MarchingCubes, SingleVoxelGivesAnOctahedron) {
    auto const image = volume<float>(
        {3, 3, 3}, {2, 1, 1}, [](int x, int y, int z) { return x == 1 && y == 1 && z == 1 ? 1.0 : 0.0; });
    auto mesh = MarchingCubes::computeIsosurface(&image, 0.25f, true);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->numberOfVertices(), 6);
    EXPECT_EQ(mesh->numberOfFaces(), 8);
    EXPECT_TRUE(mesh->isClosed());
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    // At 0.25 the crossing lies three quarters of the way from the voxel towards each neighbour.
    for (Eigen::Vector3d const& expected :
         {Eigen::Vector3d(0.5, 1, 1), Eigen::Vector3d(3.5, 1, 1), Eigen::Vector3d(2, 0.25, 1),
          Eigen::Vector3d(2, 1.75, 1), Eigen::Vector3d(2, 1, 0.25), Eigen::Vector3d(2, 1, 1.75)}) {
        EXPECT_TRUE(std::any_of(vertices.begin(), vertices.end(), [&](Eigen::Vector3d const& v) {
            return (v - expected).norm() < 1e-6;
        })) << expected.transpose();
    }
    EXPECT_GT(signedVolume(*mesh), 0.0);
}

// Below the iso value the low voxels are the object: a dip in a bright volume.
TEST(MarchingCubes, BelowIsoValueTurnsTheLowVoxelsInside) {
    auto const image = volume<short>({5, 5, 5}, {1, 1, 1}, [](int x, int y, int z) {
        return std::abs(x - 2) + std::abs(y - 2) + std::abs(z - 2) <= 1 ? -100 : 100;
    });
    auto mesh = MarchingCubes::computeIsosurface(&image, 0.0f, false);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->isClosed());
    EXPECT_GT(signedVolume(*mesh), 0.0);
    // Above the iso value the bright rest is the object: the same closed surface, turned inwards.
    EXPECT_NEAR(signedVolume(*MarchingCubes::computeIsosurface(&image, 0.0f, true)), -signedVolume(*mesh),
                1e-9);
}

// Random volumes with an empty border close and come out the same whatever the thread count, so
// the blocks are joined without gaps or doubled vertices.
TEST(MarchingCubes, RandomVolumesCloseAndDoNotDependOnThreads) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    auto const image = volume<float>({17, 13, 40}, {0.5, 1, 2}, [&](int x, int y, int z) {
        bool const border = x == 0 || y == 0 || z == 0 || x == 16 || y == 12 || z == 39;
        return border ? 0.0f : noise(random);
    });
    auto computed = [&](int threads) {
        Threading::ParallelTeam::Fixed const team(threads);
        return MarchingCubes::computeIsosurface(&image, 0.5f, true);
    };
    auto single = computed(1);
    auto parallel = computed(std::max(omp_get_max_threads(), 4));
    ASSERT_TRUE(single);
    ASSERT_TRUE(parallel);
    EXPECT_TRUE(single->isClosed());
    EXPECT_TRUE(parallel->isClosed());
    EXPECT_EQ(single->numberOfVertices(), parallel->numberOfVertices());
    EXPECT_EQ(faceGeometry(*single), faceGeometry(*parallel));
    // No two vertices coincide: every crossing edge has exactly one vertex.
    auto merged = std::make_unique<Mesh>(*parallel);
    EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(merged.get(), 0.0), 0);
}

// A mask keeps voxels out of the object; a mask of the unpadded size covers a padded volume
// without its outer layer; any other size is refused.
TEST(MarchingCubes, MasksRestrictTheObject) {
    auto const block = volume<unsigned char>({6, 6, 6}, {1, 1, 1}, [](int x, int y, int z) {
        return x >= 1 && x <= 4 && y >= 1 && y <= 4 && z >= 1 && z <= 4 ? 1 : 0;
    });
    auto const halfMask =
        volume<unsigned char>({6, 6, 6}, {1, 1, 1}, [](int x, int, int) { return x <= 2 ? 1 : 0; });
    auto const whole = MarchingCubes::computeIsosurface(&block, 0.5f, true);
    auto const half = MarchingCubes::computeIsosurface(&block, 0.5f, true, &halfMask);
    auto const narrowBlock = volume<unsigned char>({6, 6, 6}, {1, 1, 1}, [](int x, int y, int z) {
        return x >= 1 && x <= 2 && y >= 1 && y <= 4 && z >= 1 && z <= 4 ? 1 : 0;
    });
    auto const narrow = MarchingCubes::computeIsosurface(&narrowBlock, 0.5f, true);
    ASSERT_TRUE(whole && half && narrow);
    EXPECT_TRUE(half->isClosed());
    EXPECT_NEAR(signedVolume(*half), signedVolume(*narrow), 1e-9);

    // An object filling the padded volume's inside: the unpadded mask (all ones) keeps it closed.
    auto const padded = volume<unsigned char>({6, 6, 6}, {1, 1, 1}, [](int, int, int) { return 1; });
    auto const unpaddedMask = volume<unsigned char>({4, 4, 4}, {1, 1, 1}, [](int, int, int) { return 1; });
    auto const inner = MarchingCubes::computeIsosurface(&padded, 0.5f, true, &unpaddedMask);
    ASSERT_TRUE(inner);
    EXPECT_TRUE(inner->isClosed());
    EXPECT_NEAR(signedVolume(*inner), signedVolume(*whole), 1e-9);

    auto const wrongMask = volume<unsigned char>({5, 6, 6}, {1, 1, 1}, [](int, int, int) { return 1; });
    Log::ScopedCapture log;
    EXPECT_FALSE(MarchingCubes::computeIsosurface(&block, 0.5f, true, &wrongMask));
    EXPECT_TRUE(log.contains("fits neither the volume", Log::Error));
}

// Nothing to mesh: no image, a flat image, or no voxel inside.
TEST(MarchingCubes, GivesNoMeshWithoutASurface) {
    EXPECT_FALSE(MarchingCubes::computeIsosurface<float>(nullptr, 0.5f, true));
    auto const flat = volume<float>({4, 4, 1}, {1, 1, 1}, [](int, int, int) { return 1.0; });
    EXPECT_FALSE(MarchingCubes::computeIsosurface(&flat, 0.5f, true));
    auto const empty = volume<double>({4, 4, 4}, {1, 1, 1}, [](int, int, int) { return 0.0; });
    EXPECT_FALSE(MarchingCubes::computeIsosurface(&empty, 0.5f, true));
}

// Only channel 0 decides: a second channel of noise changes nothing, also where objects touch the
// volume's first and last voxel of a row.
TEST(MarchingCubes, OnlyTheFirstChannelCounts) {
    auto inside = [](int x, int y, int z) {
        return (x <= 3 || x >= 9 || (x - 6) * (x - 6) + (y - 5) * (y - 5) + (z - 4) * (z - 4) <= 9) ? 1.0f
                                                                                                    : 0.0f;
    };
    auto const single = volume<float>({13, 11, 9}, {0.5, 1, 2}, inside);
    TypedImage<float> twoChannels(Eigen::Vector3i(13, 11, 9), 2);
    twoChannels.setSpacing(Eigen::Vector3d(0.5, 1, 2), true);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> noise(0.0f, 1.0f);
    for (int z = 0; z < 9; ++z)
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) {
                twoChannels.setValue(inside(x, y, z), x, y, z, 0);
                twoChannels.setValue(noise(random), x, y, z, 1);
            }
    for (bool above : {true, false}) {
        auto const expected = MarchingCubes::computeIsosurface(&single, 0.5f, above);
        auto const actual = MarchingCubes::computeIsosurface(&twoChannels, 0.5f, above);
        ASSERT_TRUE(expected && actual);
        EXPECT_EQ(faceGeometry(*actual), faceGeometry(*expected));
    }
}

// Iso-values equal to voxel values put crossings onto voxel centres, where the surfaces around
// neighbouring voxels meet. Each crossing still gets its own vertex, strictly inside its edge, so
// no two vertices coincide and the surface is a closed manifold (volumes with an outside border).
TEST(MarchingCubes, IsoValuesEqualToVoxelValuesGiveManifoldSurfaces) {
    std::mt19937 random(7);
    struct Case {
        std::vector<float> levels;
        float iso;
        bool above;
        float border;
    };
    for (Case const& c : {Case{{0, 1, 1, 2}, 1.0f, true, 0.0f}, Case{{0, 1, 1, 2}, 1.0f, false, 2.0f},
                          Case{{0, 1}, 0.0f, true, 0.0f}, Case{{0, 0.5f, 1}, 0.5f, true, 0.0f}}) {
        for (int round = 0; round < 4; ++round) {
            auto const image = volume<float>({14, 12, 11}, {0.5, 1, 2}, [&](int x, int y, int z) {
                bool const border = x == 0 || y == 0 || z == 0 || x == 13 || y == 11 || z == 10;
                return border ? c.border : c.levels[random() % c.levels.size()];
            });
            auto mesh = MarchingCubes::computeIsosurface(&image, c.iso, c.above);
            ASSERT_TRUE(mesh);
            EXPECT_EQ(Testing::manifoldFaults(*mesh), "")
                << "iso " << c.iso << (c.above ? " above" : " below");
            MeshProcessing::Cleaning::mergeCloseVertices(mesh.get(), 0.0, false);
            EXPECT_EQ(Testing::manifoldFaults(*mesh), "") << "after merging coincident vertices";
        }
    }
}

// Memory that runs out while the threads extract their blocks (each block's edge tables take 1 MB
// here; nothing outside the threads' work takes a quarter of that) leaves the extraction as the
// allocation failure, for the run to fail with; it does not end the process.
TEST(MarchingCubes, MemoryRunningOutOnTheThreadsLeavesTheExtraction) {
    auto const disc = volume<unsigned char>({512, 512, 4}, {1, 1, 1}, [](int x, int y, int z) {
        return z > 0 && z < 3 && (x - 256) * (x - 256) + (y - 256) * (y - 256) < 100 * 100 ? 1 : 0;
    });
    Threading::ParallelTeam::Fixed const team(2);
    Testing::AllocationProbe const probe(256u << 10);
    EXPECT_THROW(MarchingCubes::computeIsosurface(&disc, 0.5f, true), std::bad_alloc);
    EXPECT_THROW(MarchingCubes::computeLabelSurface(disc, 1, {0, 0, 0}, {512, 512, 4}, {0, 0, 0}),
                 std::bad_alloc);
}
