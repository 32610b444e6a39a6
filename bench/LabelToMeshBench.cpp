// Label to mesh ("Seg.LabelToMesh", label-map mode) on a 256^3 label map, on all threads:
//  - one label (a ball of radius 100 voxels) against the marching cubes core alone on the same
//    label map, measured in the same run (goal: the whole algorithm within 2x of the core);
//  - the plain path of earlier versions for the same label (a copy of the volume, a 255-value
//    replacement pass, marching cubes, then a merge of coincident vertices), for the before/after;
//  - 50 labels (balls of radii 8 to 40 voxels), against one marching cubes pass over the volume.
// The program prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <memory>
#include <random>

#include "bench/TimesReporter.h"
#include "contours/LabelToMeshAlgorithm.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/MarchingCubes.h"
#include "host/imageproc/ReplaceValuesAlgorithm.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr int kLabels = 50;

std::unique_ptr<SharedImageSet> makeLabelMap(bool manyLabels) {
    auto image = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, kSize));
    image->setSpacing(Eigen::Vector3d(0.8, 0.8, 1.5), true);
    unsigned char* values = image->pointer();
    struct Ball {
        double x, y, z, r;
    };
    std::vector<Ball> balls;
    if (manyLabels) {
        std::mt19937 random(41);
        std::uniform_real_distribution<double> centre(20.0, kSize - 20.0), radius(8.0, 40.0);
        for (int k = 0; k < kLabels; ++k)
            balls.push_back({centre(random), centre(random), centre(random), radius(random)});
    } else {
        double const c = 0.5 * (kSize - 1);
        balls.push_back({c, c, c, 100.0});
    }
#pragma omp parallel for
    for (int z = 0; z < kSize; ++z)
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                for (std::size_t k = 0; k < balls.size(); ++k) {
                    Ball const& b = balls[k];
                    if ((x - b.x) * (x - b.x) + (y - b.y) * (y - b.y) + (z - b.z) * (z - b.z) <= b.r * b.r)
                        values[(std::size_t(z) * kSize + std::size_t(y)) * kSize + std::size_t(x)] =
                            (unsigned char)(manyLabels ? k + 1 : 3);
                }
    auto set = std::make_unique<SharedImageSet>(std::static_pointer_cast<Image>(image));
    set->setModality(Data::LABEL);
    return set;
}

SharedImageSet& labelMap(bool manyLabels) {
    static std::unique_ptr<SharedImageSet> const one = makeLabelMap(false);
    static std::unique_ptr<SharedImageSet> const many = makeLabelMap(true);
    return manyLabels ? *many : *one;
}

TypedImage<unsigned char> const& pixels(bool manyLabels) {
    return *static_cast<TypedImage<unsigned char> const*>(labelMap(manyLabels).mem(0));
}

void BM_MarchingCubesCore_Baseline(benchmark::State& state) {
    bool const many = state.range(0) != 0;
    std::size_t faces = 0;
    for (auto _ : state) {
        std::unique_ptr<Mesh> mesh = MarchingCubes::computeIsosurface(&pixels(many), 0.5f, true);
        faces = mesh ? std::size_t(mesh->numberOfFaces()) : 0;
    }
    state.counters["faces"] = double(faces);
}

void BM_LabelToMesh(benchmark::State& state) {
    bool const many = state.range(0) != 0;
    std::size_t faces = 0, meshes = 0;
    for (auto _ : state) {
        LabelToMeshAlgorithm algorithm(&labelMap(many));
        algorithm.labelMapMode.setValue(true);
        algorithm.compute();
        faces = meshes = 0;
        for (auto const& mesh : algorithm.meshes())
            if (mesh) faces += std::size_t(mesh->numberOfFaces()), ++meshes;
    }
    state.counters["faces"] = double(faces);
    state.counters["meshes"] = double(meshes);
}

/// The plain path for the one label: a copy holding 1 for the label, then the mesh of the copy.
void BM_PlainPath_OneLabel(benchmark::State& state) {
    std::size_t faces = 0;
    for (auto _ : state) {
        std::shared_ptr<TypedImage<unsigned char>> clone = pixels(false).cloneTyped();
        SharedImageSet working(std::static_pointer_cast<Image>(clone));
        std::vector<unsigned short> from, to;
        for (int value = 1; value < 256; ++value) {
            from.push_back((unsigned short)value);
            to.push_back(value == 3 ? 1 : 0);
        }
        ReplaceValuesAlgorithm replace(&working, nullptr);
        replace.setReplaceValues(from, to);
        replace.compute();
        LabelToMeshAlgorithm algorithm(&labelMap(false));
        std::unique_ptr<Mesh> mesh = algorithm.extractMesh(clone.get(), 0.5f, nullptr);
        MeshProcessing::Cleaning::mergeCloseVertices(mesh.get(), 0.0, false);
        faces = mesh ? std::size_t(mesh->numberOfFaces()) : 0;
    }
    state.counters["faces"] = double(faces);
}

BENCHMARK(BM_MarchingCubesCore_Baseline)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5);
BENCHMARK(BM_LabelToMesh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_PlainPath_OneLabel)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const core = reporter.timeOf("BM_MarchingCubesCore_Baseline/0/repeats:5/real_time");
    double const coreMany = reporter.timeOf("BM_MarchingCubesCore_Baseline/1/repeats:5/real_time");
    double const one = reporter.timeOf("BM_LabelToMesh/0/repeats:5/real_time");
    double const many = reporter.timeOf("BM_LabelToMesh/1/repeats:5/real_time");
    double const plain = reporter.timeOf("BM_PlainPath_OneLabel/repeats:3/real_time");
    std::printf("threads: %d\n", omp_get_max_threads());
    if (core > 0.0 && one > 0.0)
        std::printf("one label: %.2fx the marching cubes core (goal at most 2x)\n", one / core);
    if (plain > 0.0 && one > 0.0) std::printf("one label: %.2fx faster than the plain path\n", plain / one);
    if (coreMany > 0.0 && many > 0.0)
        std::printf("%d labels: %.2fx one marching cubes pass over all labels\n", kLabels, many / coreMany);
    benchmark::Shutdown();
    return 0;
}
