// Processor label statistics of a 256^3 float volume under an eight-label map, against a plain
// sum over the same image and label bytes on the threads a loop over them gets. Goal: at most twice the plain
// sum.
//
// With --busy it runs the busy-machine mode of bench/BusyMachine.h instead: the statistics of the
// volume, and of a 64 x 64 x 4 corner of it (small enough for the calling thread), beside busy
// threads.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "bench/BusyMachine.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/LabelStatistics.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;

struct Volume {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;

    explicit Volume(Eigen::Vector3i const& size = Eigen::Vector3i::Constant(kSize)) {
        ImageDescriptor descriptor(Float, size.x(), size.y(), size.z(), 1);
        auto values = std::make_unique<TypedImage<float>>(descriptor);
        descriptor.pixelType = UnsignedByte;
        auto labelValues = std::make_unique<TypedImage<unsigned char>>(descriptor);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> intensity(-1000.0f, 3000.0f);
        std::size_t const count = std::size_t(size.x()) * size.y() * size.z();
        for (std::size_t i = 0; i < count; ++i) {
            values->pointer()[i] = intensity(random);
            // Label runs of a few pixels, as in real segmentations.
            labelValues->pointer()[i] = (unsigned char)((i / 7 + i / (kSize * 3)) % 8);
        }
        image = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(values)));
        labels = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(labelValues)));
        labels->setModality(Data::LABEL);
    }
};

Volume& volume() {
    static Volume instance;
    return instance;
}

void BM_PlainSum(benchmark::State& state) {
    Volume& v = volume();
    auto const* values = static_cast<TypedImage<float> const*>(v.image->mem(0))->pointer();
    auto const* labels = static_cast<TypedImage<unsigned char> const*>(v.labels->mem(0))->pointer();
    std::int64_t const count = std::int64_t(kSize) * kSize * kSize;
    for (auto _ : state) {
        double sum = 0.0;
        std::uint64_t labelSum = 0;
#pragma omp parallel for reduction(+ : sum, labelSum) num_threads(Threading::ParallelTeam::size(count))
        for (std::int64_t i = 0; i < count; ++i) {
            sum += values[i];
            labelSum += labels[i];
        }
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(labelSum);
    }
}
BENCHMARK(BM_PlainSum)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LabelStatistics(benchmark::State& state) {
    Volume& v = volume();
    for (auto _ : state) {
        auto maps = computeLabelStatistics(v.image.get(), {v.labels.get()}, false, 0, nullptr);
        benchmark::DoNotOptimize(maps);
    }
}
BENCHMARK(BM_LabelStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();

/// The busy-mode work of the statistics of `v`.
Bench::BusyWork statisticsWork(std::string name, Volume const& v, bool onCallingThread) {
    return {std::move(name),
            [&v] {
                return std::function<void()>([&v] {
                    auto maps = computeLabelStatistics(v.image.get(), {v.labels.get()}, false, 0, nullptr);
                    benchmark::DoNotOptimize(maps);
                });
            },
            onCallingThread};
}

}  // namespace

int main(int argc, char** argv) {
    if (Bench::busyModeAsked(argc, argv)) {
        Volume const small(Eigen::Vector3i(64, 64, 4));
        return Bench::runBusyMode({statisticsWork("label statistics 256^3", volume(), false),
                                   statisticsWork("label statistics 64x64x4", small, true)},
                                  5);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
