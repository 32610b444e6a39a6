// Processor throughput of the expression engine on 256^3 float volumes with all threads, against
// a plain copy of the same number of bytes measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "imagemath/ImageMath.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;

namespace {

constexpr int kSize = 256;

std::unique_ptr<TypedImage<float>> volume(float value) {
    auto image = std::make_unique<TypedImage<float>>(ImageDescriptor(Float, kSize, kSize, kSize, 1));
    std::fill(image->pointer(), image->pointer() + image->elementCount(), value);
    return image;
}

void setBytes(benchmark::State& state, double bytesPerIteration) {
    state.counters["GB/s"] =
        benchmark::Counter(bytesPerIteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

/// out = a * 2 + b: reads two volumes, writes one.
void BM_AssignAxPlusB(benchmark::State& state) {
    auto a = volume(1.5f);
    auto b = volume(-0.25f);
    auto out = volume(0.0f);
    Array<TypedImage<float>, float> target(*out);
    Array<TypedImage<float>, float> const aLeaf(*a);
    Array<TypedImage<float>, float> const bLeaf(*b);
    for (auto _ : state) {
        target = aLeaf * Scalar<float>(2.0f) + bLeaf;
        benchmark::ClobberMemory();
    }
    setBytes(state, 3.0 * double(out->byteSize()));
}

/// The maximum of a volume: reads one.
void BM_ReduceMax(benchmark::State& state) {
    auto a = volume(1.0f);
    a->pointer()[12345] = 7.0f;
    Array<TypedImage<float>, float> const aLeaf(*a);
    internal::ReductionWrapperTpl<ImgOps::max, Array<TypedImage<float>, float>> const reduction(aLeaf,
                                                                                                Selection());
    for (auto _ : state) benchmark::DoNotOptimize(reduction.eval(nullptr));
    setBytes(state, double(a->byteSize()));
}

/// A plain copy moving as many bytes as the assignment: two volumes' worth read, one written
/// (read + write of 1.5 volumes counted as 3).
void BM_CopySameBytes(benchmark::State& state) {
    std::size_t const count = std::size_t(kSize) * kSize * kSize * 3 / 2;
    std::vector<float> source(count, 1.0f);
    std::vector<float> destination(count, 0.0f);
    for (auto _ : state) {
        std::copy(source.begin(), source.end(), destination.begin());
        benchmark::ClobberMemory();
    }
    setBytes(state, 2.0 * double(count * sizeof(float)));
}

}  // namespace

BENCHMARK(BM_AssignAxPlusB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReduceMax)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopySameBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
