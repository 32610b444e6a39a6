#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "contours/LabelToMeshAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/MeshChecks.h"

using namespace Kalvenor;

namespace {

using VoxelFunction = std::function<int(Eigen::Vector3i const&)>;

/// A one-frame volume of `pixelType` with the test images' spacing and a rotated, shifted pose,
/// holding `value(voxel)` at every voxel.
std::unique_ptr<SharedImageSet> volume(Eigen::Vector3i const& dims, VoxelFunction const& value,
                                       int pixelType = UnsignedByte, int modality = Data::LABEL) {
    Testing::ImageSetOptions options;
    options.pixelType = pixelType;
    options.dims = dims;
    options.modality = modality;
    auto set = Testing::makeImageSet(options);
    MemImage& memory = *set->mem(0);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                memory.setElement((std::size_t(z) * dims.y() + y) * dims.x() + x, value({x, y, z}));
    set->get(0)->setDirtyMem();
    return set;
}

VoxelFunction ball(Eigen::Vector3d const& centre, double radius, int label) {
    return [=](Eigen::Vector3i const& v) { return (v.cast<double>() - centre).norm() <= radius ? label : 0; };
}

/// Voxels inside the box [low, high] (inclusive) get `label`.
VoxelFunction box(Eigen::Vector3i const& low, Eigen::Vector3i const& high, int label) {
    return [=](Eigen::Vector3i const& v) {
        return (v.array() >= low.array()).all() && (v.array() <= high.array()).all() ? label : 0;
    };
}

std::size_t countVoxels(SharedImageSet const& set, int label) {
    auto const& memory = dynamic_cast<TypedImage<unsigned char> const&>(*set.mem(0));
    return std::size_t(std::count(memory.pointer(), memory.pointer() + memory.elementCount(), label));
}

double voxelVolume(SharedImageSet const& set) {
    return set.img(0)->spacing().prod();
}

/// The vertices in a canonical order, rounded to 1e-6, for comparing surfaces.
std::vector<std::array<long, 3>> sortedVertices(Mesh const& mesh) {
    std::vector<std::array<long, 3>> result;
    for (Eigen::Vector3d const& v : mesh.vertices())
        result.push_back({std::lround(v.x() * 1e6), std::lround(v.y() * 1e6), std::lround(v.z() * 1e6)});
    std::sort(result.begin(), result.end());
    return result;
}

std::unique_ptr<Mesh> onlyMesh(LabelToMeshAlgorithm& algorithm) {
    OwningDataList output = algorithm.takeOutput();
    std::vector<std::unique_ptr<Data>> items = output.extractAll();
    if (items.size() != 1) return nullptr;
    return std::unique_ptr<Mesh>(dynamic_cast<Mesh*>(items.front().release()));
}

/// Runs the algorithm, which must succeed with one mesh that is closed, oriented and manifold.
void expectOneManifoldMesh(LabelToMeshAlgorithm& algorithm) {
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto mesh = onlyMesh(algorithm);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(Testing::manifoldFaults(*mesh), "");
}

}  // namespace

// A voxelised sphere of radius 20 voxels gives one closed surface with outward faces and normals,
// placed in the world by the label map's pose, enclosing the voxels' volume within 2%; also under
// a mirroring pose, which must not turn the faces inwards.
TEST(LabelToMeshAlgorithm, SphereGivesAClosedOutwardSurfaceEnclosingItsVoxels) {
    Eigen::Vector3d const centre(23.5, 23.0, 22.5);
    auto labels = volume({48, 47, 46}, ball(centre, 20.0, 7));
    Eigen::Matrix4d mirror = Eigen::Matrix4d::Identity();
    mirror(1, 1) = -1.0;
    for (Eigen::Matrix4d const& pose : {labels->matrix(), Eigen::Matrix4d(mirror * labels->matrix())}) {
        labels->setMatrix(pose);
        LabelToMeshAlgorithm algorithm(labels.get());
        ASSERT_TRUE(algorithm.labelMapMode);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        std::unique_ptr<Mesh> mesh = onlyMesh(algorithm);
        ASSERT_TRUE(mesh);
        EXPECT_EQ(mesh->name(), "Mesh 7");
        EXPECT_TRUE(mesh->isClosed());
        EXPECT_EQ(MeshProcessing::ConnectedComponents::labelConnectedComponents(mesh.get()), 1);
        double const expected = double(countVoxels(*labels, 7)) * voxelVolume(*labels);
        EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(mesh.get()) / expected, 1.0, 0.02);

        // World positions: about 20 voxels (along each axis in its own spacing) from the centre.
        Eigen::Vector3d const worldCentre = labels->get(0)->pixelToWorld(centre);
        ASSERT_TRUE(mesh->hasNormals());
        for (int i = 0; i < mesh->numberOfVertices(); ++i) {
            Eigen::Vector3d const pixel = labels->get(0)->worldToPixel(mesh->vertex(i));
            EXPECT_NEAR((pixel - centre).norm(), 20.0, 1.0) << i;
            EXPECT_GT(mesh->normals()[std::size_t(i)].dot(mesh->vertex(i) - worldCentre), 0.0) << i;
        }
    }
}

// An object on the volume's border is closed by padding, and its vertices lie where they lie when
// the volume already has an empty border; without hole closing the surface stays open there.
TEST(LabelToMeshAlgorithm, ObjectsOnTheBorderAreClosedAtUnchangedPositions) {
    auto touching = volume({12, 10, 8}, box({0, 3, 2}, {5, 7, 7}, 1));
    auto bordered = volume({14, 12, 10}, box({1, 4, 3}, {6, 8, 8}, 1));
    ASSERT_EQ(touching->matrix(), bordered->matrix());

    LabelToMeshAlgorithm closing(touching.get());
    Log::ScopedCapture capture;
    closing.compute();
    ASSERT_EQ(closing.status(), 0);
    EXPECT_TRUE(capture.contains("Closing holes at image boundaries.", Log::Debug));
    auto closed = onlyMesh(closing);
    LabelToMeshAlgorithm reference(bordered.get());
    reference.compute();
    auto expected = onlyMesh(reference);
    ASSERT_TRUE(closed && expected);
    EXPECT_TRUE(closed->isClosed());
    EXPECT_EQ(sortedVertices(*closed), sortedVertices(*expected));

    LabelToMeshAlgorithm open(touching.get());
    open.closeHolesAtImageBoundaries.setValue(false);
    open.compute();
    auto openMesh = onlyMesh(open);
    ASSERT_TRUE(openMesh);
    EXPECT_FALSE(openMesh->isClosed());
}

// Hole closing looks at all six faces of the volume: an object touching any single one of them,
// the far faces included, is closed by padding.
TEST(LabelToMeshAlgorithm, AnObjectTouchingOneFaceIsClosed) {
    Eigen::Vector3i const dims(9, 8, 7), last = dims - Eigen::Vector3i::Ones();
    struct Face {
        char const* name;
        Eigen::Vector3i low, high;
    } const faces[] = {
        {"x = 0", {0, 2, 2}, {3, 5, 4}}, {"x = w - 1", {5, 2, 2}, {last.x(), 5, 4}},
        {"y = 0", {2, 0, 2}, {5, 3, 4}}, {"y = h - 1", {2, 4, 2}, {5, last.y(), 4}},
        {"z = 0", {2, 2, 0}, {5, 5, 3}}, {"z = d - 1", {2, 2, 3}, {5, 5, last.z()}},
    };
    for (Face const& face : faces) {
        SCOPED_TRACE(face.name);
        auto labels = volume(dims, box(face.low, face.high, 1));
        LabelToMeshAlgorithm algorithm(labels.get());
        expectOneManifoldMesh(algorithm);
        // The iso-value path looks for the border by itself.
        auto intensities = volume(dims, box(face.low, face.high, 1), Short, Data::CT);
        LabelToMeshAlgorithm isoSurface(intensities.get());
        expectOneManifoldMesh(isoSurface);
    }
}

// Smoothing carries objects onto the volume's border, also objects that do not touch it; the
// padding stays empty, so every written mesh is closed and manifold, at any iso-value of the
// smoothed values, on the label-map, box and whole-volume paths; down to iso 0 there is a mesh.
TEST(LabelToMeshAlgorithm, SmoothedMeshesAreClosedAtEveryIsoValue) {
    std::mt19937 random(24);
    std::array<int, 4> const levels = {0, 1, 1, 2};
    std::vector<std::unique_ptr<SharedImageSet>> images;
    images.push_back(volume(
        {24, 22, 20}, [&](Eigen::Vector3i const&) { return levels[random() % levels.size()]; }, Short,
        Data::CT));
    for (int k = 0; k < 6; ++k) {
        std::vector<std::pair<Eigen::Vector3d, double>> balls;
        for (int b = 0; b < 3; ++b)
            balls.push_back(
                {Eigen::Vector3d(random() % 14, random() % 12, random() % 10), 1.0 + random() % 4});
        VoxelFunction const inside = [&](Eigen::Vector3i const& v) {
            for (auto const& [centre, radius] : balls)
                if ((v.cast<double>() - centre).norm() <= radius) return 1;
            return 0;
        };
        // Bytes take the box path, wider values the whole volume, label maps the label loop.
        images.push_back(volume({14, 12, 10}, inside, k % 3 == 2 ? UnsignedShort : UnsignedByte,
                                k % 3 == 0 ? Data::LABEL : Data::CT));
    }
    for (std::size_t i = 0; i < images.size(); ++i)
        for (int smoothing : {1, 2, 3})
            for (double iso : {0.0, 0.002, 0.01, 0.25, 0.5, 0.75}) {
                SCOPED_TRACE("image " + std::to_string(i) + ", smoothing " + std::to_string(smoothing) +
                             ", iso " + std::to_string(iso));
                LabelToMeshAlgorithm algorithm(images[i].get());
                algorithm.smoothing.setValue(smoothing);
                algorithm.isoValue.setValue(iso);
                algorithm.compute();
                // Small blobs smoothed by a wide box stay below the higher iso-values (and label
                // maps below their fixed 0.5): no surface.
                if (iso <= 0.01 && images[i]->modality() != Data::LABEL) {
                    ASSERT_EQ(algorithm.status(), 0);
                }
                if (algorithm.status() != 0) continue;
                std::unique_ptr<Mesh> const mesh = onlyMesh(algorithm);
                ASSERT_TRUE(mesh);
                ASSERT_EQ(Testing::manifoldFaults(*mesh), "");
            }
}

// Iso-values equal to voxel values put surface points onto voxel centres, where the surfaces of
// neighbouring voxels meet; the written mesh is still closed and manifold, with and without
// smoothing (whose box averages hit the iso-value too) and on either side of the iso-value.
TEST(LabelToMeshAlgorithm, IsoValuesEqualToVoxelValuesGiveManifoldMeshes) {
    std::mt19937 random(24);
    std::array<int, 4> const levels = {0, 1, 1, 2};
    auto image = volume(
        {24, 22, 20}, [&](Eigen::Vector3i const&) { return levels[random() % levels.size()]; }, Short,
        Data::CT);
    struct Case {
        double iso;
        int smoothing;
        bool above;
    };
    for (Case const& c : {Case{1.0, 0, true}, Case{1.0, 0, false}, Case{0.0, 0, true}, Case{1.0, 1, true},
                          Case{2.0 / 3.0, 1, true}}) {
        SCOPED_TRACE("iso " + std::to_string(c.iso) + ", smoothing " + std::to_string(c.smoothing) +
                     (c.above ? ", above" : ", below"));
        LabelToMeshAlgorithm algorithm(image.get());
        algorithm.isoValue.setValue(c.iso);
        algorithm.smoothing.setValue(c.smoothing);
        algorithm.thresholdAboveIsoValue.setValue(c.above);
        expectOneManifoldMesh(algorithm);
    }
}

// Every present label gets a slot in ascending order; only targeted labels are meshed, named by
// their configuration or "Mesh <value>"; taking the output empties the algorithm.
TEST(LabelToMeshAlgorithm, TargetLabelsSelectWhichLabelsAreMeshed) {
    auto labels = volume({16, 12, 10}, [](Eigen::Vector3i const& v) {
        return v.x() >= 2 && v.x() <= 4     ? 1
               : v.x() >= 6 && v.x() <= 8   ? 3
               : v.x() >= 10 && v.x() <= 12 ? 5
                                            : 0;
    });
    auto* component = labels->components().add(std::make_unique<LabelDataComponent>(*labels));
    LabelDataComponent::LabelConfig liver;
    liver.name = "Liver";
    component->setLabelConfig(5, liver);

    struct Case {
        std::vector<unsigned char> targets;
        std::vector<std::string> names;  ///< of the slots 1, 3, 5; empty: no mesh
    } const cases[] = {
        {{3, 9}, {"", "Mesh 3", ""}},
        {{}, {"Mesh 1", "Mesh 3", "Liver"}},
    };
    for (Case const& c : cases) {
        LabelToMeshAlgorithm algorithm(labels.get());
        algorithm.targetLabels.setValue(c.targets);
        algorithm.compute();
        ASSERT_EQ(algorithm.status(), 0);
        ASSERT_EQ(algorithm.meshes().size(), 3u);
        std::vector<std::string> names;
        for (auto const& mesh : algorithm.meshes()) {
            names.push_back(mesh ? mesh->name() : "");
            if (mesh) {
                EXPECT_TRUE(mesh->isClosed()) << mesh->name();
            }
        }
        EXPECT_EQ(names, c.names);
        std::vector<std::unique_ptr<Data>> output = algorithm.takeOutput().extractAll();
        std::size_t const made = std::size_t(
            std::count_if(c.names.begin(), c.names.end(), [](std::string const& n) { return !n.empty(); }));
        EXPECT_EQ(output.size(), made);
        EXPECT_TRUE(algorithm.meshes().empty());
        EXPECT_TRUE(algorithm.takeOutput().extractAll().empty());
    }
}

// The iso-value counts in original units: shift 100 puts 0.5 at stored 100.5, between the stored
// background 100 and the object 101. Outside label-map mode a label map is meshed as one object.
TEST(LabelToMeshAlgorithm, IsoSurfaceModeUsesOriginalIntensities) {
    auto image = volume(
        {12, 12, 12},
        [](Eigen::Vector3i const& v) {
            return box({3, 3, 3}, {8, 7, 6}, 1)(v) + 100;
        },
        UnsignedShort, Data::CT);
    image->mem(0)->setShift(100.0);
    image->setName("scan");
    LabelToMeshAlgorithm algorithm(image.get());
    EXPECT_FALSE(algorithm.labelMapMode);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto mesh = onlyMesh(algorithm);
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->name(), "scan Mesh");
    EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(mesh.get()), 6 * 5 * 4 * voxelVolume(*image),
                0.2 * 6 * 5 * 4 * voxelVolume(*image));

    auto labels = volume({12, 12, 12}, [](Eigen::Vector3i const& v) { return v.x() < 6 ? 2 : 4; });
    labels->setName("labels");
    LabelToMeshAlgorithm union_(labels.get());
    union_.labelMapMode.setValue(false);
    union_.compute();
    ASSERT_EQ(union_.status(), 0);
    ASSERT_EQ(union_.meshes().size(), 1u);
    EXPECT_EQ(union_.meshes()[0]->name(), "labels Mesh");
    EXPECT_TRUE(union_.meshes()[0]->isClosed());
}

// Smoothing blurs the object before meshing; the sphere stays closed and keeps about its volume.
TEST(LabelToMeshAlgorithm, SmoothingKeepsTheSurfaceClosed) {
    auto labels = volume({24, 24, 24}, ball({11.5, 11.5, 11.5}, 8.0, 1));
    LabelToMeshAlgorithm algorithm(labels.get());
    algorithm.smoothing.setValue(1);
    Log::ScopedCapture capture;
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    EXPECT_TRUE(capture.contains("Smoothing with a kernel size of 3", Log::Debug));
    auto mesh = onlyMesh(algorithm);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->isClosed());
    double const expected = double(countVoxels(*labels, 1)) * voxelVolume(*labels);
    EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(mesh.get()) / expected, 1.0, 0.1);
}

// "Smoothing" goes up to the longest side of the volume, declared as its maximum; beyond it the run is
// refused before any work (the kernel size 2 r + 1 of the largest int would overflow).
TEST(LabelToMeshAlgorithm, SmoothingIsBoundedByTheVolume) {
    auto labels = volume({16, 16, 8}, box({4, 4, 2}, {11, 11, 5}, 1));
    LabelToMeshAlgorithm algorithm(labels.get());
    Properties settings;
    algorithm.configuration(&settings);
    std::string maximum;
    for (auto const& attribute : std::as_const(settings).find("Smoothing")->attributes)
        if (attribute.key == "max") maximum = attribute.text;
    EXPECT_EQ(maximum, "16");

    algorithm.smoothing.setValue(16);
    algorithm.compute();
    EXPECT_NE(algorithm.status(), 2) << "the bound itself is accepted";
    for (int refused : {17, std::numeric_limits<int>::max()}) {
        algorithm.smoothing.setValue(refused);
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), 2) << refused;
        EXPECT_TRUE(capture.contains("\"Smoothing\" is " + std::to_string(refused) + " voxels; at most 16 ",
                                     Log::Error));
        EXPECT_TRUE(algorithm.takeOutput().empty());
    }
}

// A smoothing below 1 smooths nothing, on either path and whatever its magnitude: the object on
// the border is meshed as with 0 (the border test once took the negative radius as a depth).
TEST(LabelToMeshAlgorithm, SmoothingBelowOneSmoothsNothing) {
    auto labels = volume({12, 12, 6}, box({0, 3, 0}, {6, 8, 5}, 1));
    auto image = volume({12, 12, 6}, box({0, 3, 0}, {6, 8, 5}, 200), Short, Data::CT);
    for (SharedImageSet* input : {labels.get(), image.get()}) {
        int expectedVertices = 0;
        for (int value : {0, -1, std::numeric_limits<int>::min()}) {
            SCOPED_TRACE((input == labels.get() ? "label map, smoothing " : "image, smoothing ") +
                         std::to_string(value));
            LabelToMeshAlgorithm algorithm(input);
            if (input == image.get()) algorithm.isoValue.setValue(100.0);
            algorithm.smoothing.setValue(value);
            Log::ScopedCapture capture;
            algorithm.compute();
            ASSERT_EQ(algorithm.status(), 0);
            EXPECT_FALSE(capture.contains("Smoothing with a kernel size", Log::Debug));
            auto mesh = onlyMesh(algorithm);
            ASSERT_TRUE(mesh);
            EXPECT_TRUE(mesh->isClosed());
            if (value == 0) expectedVertices = mesh->numberOfVertices();
            EXPECT_EQ(mesh->numberOfVertices(), expectedVertices);
        }
    }
}

// A mask restricts the surface to its voxels, also when the volume had to be padded.
TEST(LabelToMeshAlgorithm, MaskKeepsTheSurfaceInsideIt) {
    auto labels = volume({12, 10, 8}, box({0, 0, 0}, {11, 9, 7}, 1));
    auto mask = volume({12, 10, 8}, box({2, 2, 2}, {5, 6, 4}, 1), UnsignedByte, 0);
    LabelToMeshAlgorithm algorithm(labels.get(), mask.get());
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    auto mesh = onlyMesh(algorithm);
    ASSERT_TRUE(mesh);
    EXPECT_TRUE(mesh->isClosed());
    EXPECT_NEAR(MeshProcessing::Statistics::computeVolume(mesh.get()), 4 * 5 * 3 * voxelVolume(*labels),
                0.25 * 4 * 5 * 3 * voxelVolume(*labels));
    for (Eigen::Vector3d const& v : mesh->vertices()) {
        Eigen::Vector3d const pixel = labels->get(0)->worldToPixel(v);
        EXPECT_TRUE((pixel.array() >= 1.0).all() && (pixel.array() <= Eigen::Array3d(6, 7, 5)).all())
            << pixel.transpose();
    }
}

// Failures set their status and hand out nothing; a run that fails after its first check also
// drops the meshes of the run before.
TEST(LabelToMeshAlgorithm, BadInputsFailWithTheirStatus) {
    auto labels = volume({8, 8, 8}, box({2, 2, 2}, {5, 5, 5}, 1));
    auto image = volume({8, 8, 8}, box({2, 2, 2}, {5, 5, 5}, 1), Float, Data::CT);
    auto mask = volume({8, 8, 8}, box({0, 0, 0}, {7, 7, 7}, 1), UnsignedByte, 0);
    auto smaller = std::make_shared<SharedImage>(std::shared_ptr<Image>(
        volume({8, 8, 7}, box({0, 0, 0}, {7, 7, 6}, 1), UnsignedByte, 0)->mem(0)->clone()));
    auto floatFrame = std::make_shared<SharedImage>(std::shared_ptr<Image>(image->mem(0)->clone()));
    SharedImageSet empty;
    constexpr char const* kMaskMessage =
        "Mask supplied is not unsigned char or its dimensions are different from the label map.";

    struct Case {
        char const* name;
        SharedImageSet const* input;
        SharedImageSet* mask;
        std::function<void(LabelToMeshAlgorithm&)> spoil;  ///< after a good first run; null: none
        int status;
        char const* message;
    } const cases[] = {
        {"no input", nullptr, nullptr, nullptr, 3, nullptr},
        {"no frame", &empty, nullptr, nullptr, 3, nullptr},
        {"mask without frame", labels.get(), &empty, nullptr, 3, nullptr},
        {"mask of another size", labels.get(), mask.get(),
         [&](LabelToMeshAlgorithm&) { mask->replace(0, smaller); }, 2, kMaskMessage},
        {"float mask", labels.get(), mask.get(), [&](LabelToMeshAlgorithm&) { mask->replace(0, floatFrame); },
         2, kMaskMessage},
        {"label-map mode on a float image", image.get(), nullptr,
         [](LabelToMeshAlgorithm& a) { a.labelMapMode.setValue(true); }, 1,
         "Label Map Mode is not available for this input"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        mask->replace(
            0, std::make_shared<SharedImage>(std::shared_ptr<Image>(
                   volume({8, 8, 8}, box({0, 0, 0}, {7, 7, 7}, 1), UnsignedByte, 0)->mem(0)->clone())));
        LabelToMeshAlgorithm algorithm(c.input, c.mask);
        if (c.spoil) {
            algorithm.compute();
            ASSERT_EQ(algorithm.status(), 0);
            ASSERT_EQ(algorithm.meshes().size(), 1u);
            c.spoil(algorithm);
        }
        Log::ScopedCapture capture;
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), c.status);
        EXPECT_TRUE(algorithm.meshes().empty());
        EXPECT_TRUE(algorithm.takeOutput().extractAll().empty());
        if (c.message) {
            EXPECT_TRUE(capture.contains(c.message, Log::Error));
        }
    }
}

// A cancelled run reports the cancellation, not success, and hands out nothing.
TEST(LabelToMeshAlgorithm, CancelledRunDoesNotReportSuccess) {
    auto labels = volume({10, 10, 10}, [](Eigen::Vector3i const& v) { return v.x() < 5 ? 1 : 2; });
    for (bool labelMapMode : {true, false}) {
        SCOPED_TRACE(labelMapMode);
        Progress progress;
        progress.cancel();
        LabelToMeshAlgorithm algorithm(labels.get());
        algorithm.labelMapMode.setValue(labelMapMode);
        algorithm.setProgress(&progress);
        algorithm.compute();
        EXPECT_EQ(algorithm.status(), LabelToMeshAlgorithm::kCanceled);
        EXPECT_TRUE(algorithm.takeOutput().extractAll().empty());
    }
}

// The panel sees the mode switch only for label maps, and each mode's own settings.
TEST(LabelToMeshAlgorithm, ConfigurationShowsTheSettingsThatApply) {
    auto labels = volume({4, 4, 4}, box({1, 1, 1}, {2, 2, 2}, 1));
    auto image = volume({4, 4, 4}, box({1, 1, 1}, {2, 2, 2}, 1), Float, Data::CT);
    auto keys = [](LabelToMeshAlgorithm const& algorithm) {
        Properties properties;
        algorithm.configuration(&properties);
        std::vector<std::string> result;
        for (auto const& param : properties.params()) result.push_back(param.key);
        return result;
    };
    LabelToMeshAlgorithm labelMode(labels.get());
    EXPECT_EQ(keys(labelMode), (std::vector<std::string>{"Label Map Mode", "Target Labels", "Smoothing",
                                                         "closeHolesAtImageBoundaries"}));
    labelMode.loadDefaults();
    EXPECT_FALSE(labelMode.labelMapMode);
    EXPECT_EQ(keys(labelMode),
              (std::vector<std::string>{"Label Map Mode", "Threshold Above Iso-Value", "Iso-Value",
                                        "Smoothing", "closeHolesAtImageBoundaries"}));
    LabelToMeshAlgorithm isoMode(image.get());
    EXPECT_EQ(keys(isoMode), (std::vector<std::string>{"Threshold Above Iso-Value", "Iso-Value", "Smoothing",
                                                       "closeHolesAtImageBoundaries"}));
}

// Label-map mode meshes each label from its box of the frame, without a copy. Its meshes are those
// of the plain path, `extractMesh` of a copy holding 1 for the label and 0 elsewhere, to the last
// bit (vertices, their order, faces, normals), on labels that touch the border or not, with and
// without closing, under a mask, in a mirrored pose, with a second channel whose values count as
// present but are never meshed, and for every label count (labels meshed on threads of their own
// or one after another). Smoothed, the plain path's copy is a 16-bit one, so that the whole volume
// is smoothed there.
TEST(LabelToMeshAlgorithm, BoxMeshesEqualMeshesOfBinaryCopies) {
    struct Case {
        Eigen::Vector3i dims;
        int channels;
        bool close;
        bool masked;
        bool mirrored;
        int blobs;
        int smoothing = 0;
    };
    for (Case const& c :
         {Case{{19, 14, 11}, 1, true, false, false, 9}, Case{{16, 21, 9}, 1, false, false, true, 5},
          Case{{13, 12, 15}, 1, true, true, false, 7}, Case{{12, 10, 8}, 2, true, false, false, 4},
          Case{{24, 9, 2}, 1, true, false, false, 2}, Case{{18, 18, 18}, 1, true, false, true, 1},
          Case{{1, 12, 12}, 1, true, false, false, 3}, Case{{19, 14, 11}, 1, true, false, false, 9, 1},
          Case{{16, 21, 9}, 1, false, false, true, 5, 2}, Case{{13, 12, 15}, 1, true, true, false, 7, 1},
          Case{{12, 10, 8}, 2, true, false, false, 4, 1}}) {
        Testing::ImageSetOptions options;
        options.pixelType = UnsignedByte;
        options.dims = c.dims;
        options.channels = c.channels;
        options.modality = Data::LABEL;
        auto labels = Testing::makeImageSet(options);
        if (c.mirrored) {
            Eigen::Matrix4d mirror = labels->get(0)->matrixToWorld();
            mirror.col(0) *= -1.0;
            labels->get(0)->setMatrixToWorld(mirror);
        }
        auto& pixels = *static_cast<TypedImage<unsigned char>*>(labels->mem(0));
        std::mt19937 random(unsigned(c.dims.sum() * 7 + c.channels));
        for (int blob = 0; blob < c.blobs; ++blob) {
            unsigned char const label = (unsigned char)(1 + random() % 6);
            Eigen::Vector3d const centre(random() % unsigned(c.dims.x()), random() % unsigned(c.dims.y()),
                                         random() % unsigned(c.dims.z()));
            double const radius = 1.5 + double(random() % 5);
            for (int z = 0; z < c.dims.z(); ++z)
                for (int y = 0; y < c.dims.y(); ++y)
                    for (int x = 0; x < c.dims.x(); ++x)
                        if ((Eigen::Vector3d(x, y, z) - centre).norm() <= radius)
                            pixels.setValue(label, x, y, z);
        }
        if (c.channels > 1) pixels.setValue(9, 1, 1, 1, 1);
        std::unique_ptr<SharedImageSet> mask;
        if (c.masked) mask = volume(c.dims, box({2, 1, 3}, {10, 9, 11}, 1), UnsignedByte, 0);
        labels->get(0)->setDirtyMem();

        LabelToMeshAlgorithm algorithm(labels.get(), mask.get());
        algorithm.labelMapMode.setValue(true);
        algorithm.closeHolesAtImageBoundaries.setValue(c.close);
        algorithm.smoothing.setValue(c.smoothing);
        algorithm.compute();

        auto const* maskPixels = mask ? static_cast<TypedImage<unsigned char> const*>(mask->mem(0)) : nullptr;
        std::vector<int> present;
        for (int value = 1; value < 256; ++value) {
            bool found = false;
            for (std::uint64_t i = 0; i < pixels.elementCount(); ++i)
                found = found || pixels.pointer()[i] == value;
            if (found) present.push_back(value);
        }
        ASSERT_EQ(algorithm.meshes().size(), present.size()) << c.dims.transpose();
        for (std::size_t k = 0; k < present.size(); ++k) {
            TypedImage<unsigned char> binary(c.dims);
            binary.setSpacing(pixels.spacing(), true);
            for (int z = 0; z < c.dims.z(); ++z)
                for (int y = 0; y < c.dims.y(); ++y)
                    for (int x = 0; x < c.dims.x(); ++x)
                        binary.setValue(pixels.value(x, y, z) == present[k] ? 1 : 0, x, y, z);
            TypedImage<unsigned short> wide(c.dims);
            wide.setSpacing(pixels.spacing(), true);
            for (std::uint64_t i = 0; i < binary.elementCount(); ++i) wide.pointer()[i] = binary.pointer()[i];
            std::unique_ptr<Mesh> const expected = c.smoothing > 0
                                                       ? algorithm.extractMesh(&wide, 0.5f, maskPixels)
                                                       : algorithm.extractMesh(&binary, 0.5f, maskPixels);
            Mesh const* mesh = algorithm.meshes()[k].get();
            ASSERT_EQ(mesh != nullptr, expected != nullptr) << "label " << present[k];
            if (!mesh) continue;
            // The plain path shares every vertex already: merging finds nothing to merge.
            Mesh merged = *expected;
            EXPECT_EQ(MeshProcessing::Cleaning::mergeCloseVertices(&merged, 0.0, false), 0);
            EXPECT_EQ(mesh->vertices(), expected->vertices()) << "label " << present[k];
            EXPECT_EQ(mesh->faces(), expected->faces()) << "label " << present[k];
            EXPECT_EQ(mesh->normals(), expected->normals()) << "label " << present[k];
        }
        EXPECT_EQ(algorithm.status(), c.channels > 1 ? 1 : 0);
    }
}

// Smoothed meshes of unmasked byte images are made from the box of their non-zero voxels. They are
// to the last bit the meshes of the whole-volume path, taken here through a 16-bit copy (which that
// path smooths to the same floats), for objects inside the volume and on its border, with and
// without closing, for several radii and iso values (a low one lets the smoothing reach into the
// padding), for a radius beyond the bound (held to it on both paths), and for an image with no
// object at all.
TEST(LabelToMeshAlgorithm, SmoothedBoxMeshesEqualWholeVolumeMeshes) {
    struct Case {
        Eigen::Vector3i dims;
        int radius;
        bool close;
        float iso;
        int blobs;
    };
    for (Case const& c : {Case{{30, 26, 22}, 1, true, 0.5f, 2}, Case{{24, 24, 24}, 2, true, 0.05f, 3},
                          Case{{20, 17, 15}, 1, false, 0.5f, 4}, Case{{28, 12, 9}, 3, true, 0.0f, 1},
                          Case{{26, 22, 20}, 2, false, 0.02f, 3}, Case{{16, 16, 3}, 1, true, 0.5f, 2},
                          Case{{12, 12, 12}, 1, true, 0.5f, 0}, Case{{16, 14, 5}, 40, true, 0.002f, 2}}) {
        std::mt19937 random(unsigned(c.dims.prod() + c.radius));
        std::vector<std::pair<Eigen::Vector3d, double>> balls;
        for (int k = 0; k < c.blobs; ++k)
            balls.push_back({Eigen::Vector3d(random() % unsigned(c.dims.x()), random() % unsigned(c.dims.y()),
                                             random() % unsigned(c.dims.z())),
                             2.0 + double(random() % 5)});
        VoxelFunction const inside = [&](Eigen::Vector3i const& v) {
            for (auto const& [centre, radius] : balls)
                if ((v.cast<double>() - centre).norm() <= radius) return 1;
            return 0;
        };
        auto image = volume(c.dims, inside);
        auto wide = volume(c.dims, inside, UnsignedShort);
        LabelToMeshAlgorithm algorithm(image.get(), nullptr);
        algorithm.smoothing.setValue(c.radius);
        algorithm.closeHolesAtImageBoundaries.setValue(c.close);
        std::unique_ptr<Mesh> const fromBox = algorithm.extractMesh(image->mem(0), c.iso, nullptr);
        std::unique_ptr<Mesh> const whole = algorithm.extractMesh(wide->mem(0), c.iso, nullptr);
        ASSERT_EQ(fromBox != nullptr, whole != nullptr) << c.dims.transpose();
        // Beyond the bound the smoothed values hardly vary and may all lie on one side of the iso value.
        if (c.blobs > 0 && c.radius <= 3) {
            ASSERT_TRUE(fromBox) << c.dims.transpose();
        }
        if (!fromBox) continue;
        EXPECT_EQ(fromBox->vertices(), whole->vertices()) << c.dims.transpose();
        EXPECT_EQ(fromBox->faces(), whole->faces()) << c.dims.transpose();
        EXPECT_EQ(fromBox->normals(), whole->normals()) << c.dims.transpose();
    }
}

// The need a run states covers what it takes at its peak, and is not far above it (at most half as
// much again): label meshes on two sizes, many small labels meshed side by side, four large ones
// side by side on the team's four threads (each label's own buffers then held four times at once):
// smoothed balls, whose smoothing takes most, and combs, whose surfaces are large for their boxes
// and whose making takes most; a smoothed label, small and large, an iso-surface of an image, one
// touching the border (padded) and a smoothed one. Labels meshed side by side count as all at their
// largest at once, which they are only when their threads keep in step: those cases are held to the
// first bound only.
TEST(LabelToMeshAlgorithm, StatedNeedCoversThePeakAndIsNotFarAboveIt) {
    auto balls = [](Eigen::Vector3i const& v) {
        // Twelve balls of labels 1 to 12 in a row along x, each 8 voxels apart.
        int const k = v.x() / 8;
        return (v.cast<double>() - Eigen::Vector3d(8 * k + 3.5, 10, 10)).norm() <= 3.2 ? k + 1 : 0;
    };
    auto largeBalls = [](Eigen::Vector3i const& v) {
        // Four balls of labels 1 to 4 and radius 24 in a row along x, in cubes of 54 voxels.
        int const k = v.x() / 54;
        return (v.cast<double>() - Eigen::Vector3d(54 * k + 27, 27, 27)).norm() <= 24.0 ? k + 1 : 0;
    };
    auto combs = [](Eigen::Vector3i const& v) {
        // Four combs of labels 1 to 4 in a row along x, each in a box of 28 x 28 x 16 voxels of its
        // own 32 x 32 square: every other plane across x, joined every eighth row.
        int const k = v.x() / 32, x = v.x() % 32;
        bool const inBox = x >= 2 && x < 30 && v.y() >= 2 && v.y() < 30 && v.z() >= 2 && v.z() < 18;
        return inBox && (x % 2 == 0 || v.y() % 8 == 0) ? k + 1 : 0;
    };
    struct Case {
        char const* name;
        std::unique_ptr<SharedImageSet> input;
        Properties settings;
        bool reached = true;
    };
    Case cases[] = {
        {"a ball", volume({48, 48, 40}, ball({24, 24, 20}, 14, 1)), Properties()},
        {"a larger ball", volume({96, 96, 80}, ball({48, 48, 40}, 30, 1)), Properties()},
        {"twelve labels", volume({96, 20, 20}, balls), Properties(), false},
        {"four large smoothed labels", volume({216, 54, 54}, largeBalls), {{"Smoothing", 2}}, false},
        {"four combs", volume({128, 32, 20}, combs), Properties(), false},
        {"smoothed", volume({48, 48, 40}, ball({24, 24, 20}, 14, 1)), {{"Smoothing", 2}}},
        {"a large smoothed label", volume({54, 54, 54}, ball({27, 27, 27}, 24, 1)), {{"Smoothing", 2}}},
        {"iso-surface",
         volume({48, 48, 40}, ball({24, 24, 20}, 14, 200), Float, Data::CT),
         {{"Iso-Value", 100.0}}},
        {"iso-surface on the border",
         volume({48, 48, 40}, ball({0, 24, 20}, 14, 200), Float, Data::CT),
         {{"Iso-Value", 100.0}}},
        {"smoothed iso-surface",
         volume({48, 48, 40}, ball({24, 24, 20}, 14, 200), Float, Data::CT),
         {{"Iso-Value", 100.0}, {"Smoothing", 2}}},
    };
    // Teams of four whatever the machine's load, as when four processors are free: the need assumes
    // every processor is.
    Threading::ParallelTeam::Fixed const team(4);
    for (Case& c : cases) {
        LabelToMeshAlgorithm algorithm(c.input.get());
        algorithm.configure(&c.settings);
        std::uint64_t const need = algorithm.memoryNeed(*c.input->mem(0), nullptr).bytes();
        std::size_t peak = 0;
        {
            Testing::AllocationProbe const probe;
            algorithm.compute();
            peak = probe.peakBytes();
        }
        EXPECT_EQ(algorithm.status(), 0) << c.name;
        EXPECT_FALSE(algorithm.meshes().empty()) << c.name;
        EXPECT_LE(peak, need) << c.name;
        if (c.reached) {
            EXPECT_LE(double(need), 1.5 * double(peak)) << c.name;
        }
    }
}

// A run that cannot fit is refused before it makes a mesh: status 2, a line for the user with what
// it needs and what there is, no mesh.
TEST(LabelToMeshAlgorithm, ARunThatCannotFitIsRefused) {
    auto input = volume({48, 48, 40}, ball({24, 24, 20}, 14, 1));
    LabelToMeshAlgorithm algorithm(input.get());
    std::uint64_t const need = algorithm.memoryNeed(*input->mem(0), nullptr).bytes();
    MemoryBudget::ScopedCap const limit(need / 2);
    Log::ScopedCapture log;
    Testing::AllocationProbe const probe;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 2);
    EXPECT_EQ(log.count("The meshing needs " + MemoryBudget::describe(need) +
                            " of memory but the process can have " + MemoryBudget::describe(need / 2),
                        Log::Error),
              1);
    EXPECT_TRUE(algorithm.meshes().empty());
    EXPECT_LT(probe.peakBytes(), need / 4) << "the refused run made meshes first";
}
