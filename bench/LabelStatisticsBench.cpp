// Processor label statistics of a 256^3 float volume under an eight-label map, against a plain
// sum over the same image and label bytes on the same threads. Goal: at most twice the plain sum.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/LabelStatistics.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;

struct Volume {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;

    Volume() {
        ImageDescriptor descriptor(Float, kSize, kSize, kSize, 1);
        auto values = std::make_unique<TypedImage<float>>(descriptor);
        descriptor.pixelType = UnsignedByte;
        auto labelValues = std::make_unique<TypedImage<unsigned char>>(descriptor);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> intensity(-1000.0f, 3000.0f);
        std::size_t const count = std::size_t(kSize) * kSize * kSize;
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
#pragma omp parallel for reduction(+ : sum, labelSum)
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

}  // namespace

BENCHMARK_MAIN();
