// Cost of fitting a line structure and an ellipse section to about 50,000 labelled pixels of a
// 1024 x 1024 label map: a tilted straight band and an elliptical ring. The line case is the
// baseline measured in the same run; the ratio of the ellipse case to it is printed at the end.
// Each fit includes collecting the label's pixels, the shape fit, the local coordinates of every
// pixel for the bounds and the sorted boundary lists.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/TimesReporter.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "shapes/FitShapeAlgorithm.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 1024;

template <typename Inside>
std::unique_ptr<SharedImageSet> labelMap(Inside inside) {
    ImageDescriptor descriptor(UnsignedByte, kSize, kSize, 1, 1);
    descriptor.setSpacing(Eigen::Vector3d(0.7, 0.7, 1.0), true);
    auto image = std::make_unique<TypedImage<unsigned char>>(descriptor);
    long labelled = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            bool const in = inside(double(x), double(y));
            image->setValue(in ? 1 : 0, x, y, 0);
            labelled += in;
        }
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    set->setModality(Data::LABEL);
    std::fprintf(stderr, "%ld labelled pixels\n", labelled);
    return set;
}

void fit(benchmark::State& state, SharedImageSet& labels, FitShapeAlgorithm::ShapeType shape) {
    FitShapeAlgorithm algorithm(&labels);
    algorithm.shapeType.setValue(shape);
    for (auto _ : state) {
        algorithm.compute();
        if (algorithm.status() != 0) state.SkipWithError("the fit failed");
        benchmark::DoNotOptimize(algorithm.structure());
    }
}

void BM_LineStructure_Baseline(benchmark::State& state) {
    // A band 48 pixels high about y = 0.3 x + 350.
    static auto const band =
        labelMap([](double x, double y) { return std::abs(y - 0.3 * x - 350.0) <= 24.0; });
    fit(state, *band, FitShapeAlgorithm::Line2D);
}

void BM_EllipseSection(benchmark::State& state) {
    // A ring 18 pixels wide about an ellipse stretched 1.4 times along x.
    static auto const ring = labelMap([](double x, double y) {
        double const r = std::hypot((x - 511.5) / 1.4, y - 511.5);
        return r >= 300.0 && r <= 318.0;
    });
    fit(state, *ring, FitShapeAlgorithm::EllipseSection);
}

BENCHMARK(BM_LineStructure_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EllipseSection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With repetitions, the medians.
    double const line = reporter.timeOf("BM_LineStructure_Baseline");
    double const ellipse = reporter.timeOf("BM_EllipseSection");
    if (line > 0.0 && ellipse > 0.0) std::printf("ellipse section / line structure: %.2f\n", ellipse / line);
    benchmark::Shutdown();
    return 0;
}
