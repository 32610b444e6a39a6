// Processor speed of the expression engine, each case against a plain loop of the same arithmetic
// (or, for out = a * 2 + b, a copy of the same bytes) that runs on the same thread team and is
// measured in the same run, interleaved with the engine run by run.
//
// Reported time: the engine's, per run. Counters: `baseline_ms`, the plain loop's mean time per
// run, and `ratio`, the engine's time over the plain loop's (1 = as fast as the plain loop; below 1
// faster). The argument is the thread count (0: the OpenMP default team).
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "host/core/threading/ParallelTeam.h"
#include "imagemath/ImageMath.h"
#include "imagemath/StaticBlock.h"

using namespace Kalvenor;
using namespace Kalvenor::ImageMath;
using internal::StaticBlock;

namespace {

constexpr int kVolume = 256;  // 256^3 volumes: the assignment threads over slices
constexpr int kPlane = 512;   // 512 x 512 images: the assignment runs on the calling thread

template <typename T>
std::unique_ptr<TypedImage<T>> image(int width, int height, int slices, int channels, double first,
                                     double step) {
    auto result = std::make_unique<TypedImage<T>>(
        ImageDescriptor(Utils::pixelTypeId<T>(), width, height, slices, channels));
    T* const elements = result->pointer();
    // A repeating ramp, so that comparisons and maxima go both ways.
    for (std::size_t i = 0; i < result->elementCount(); ++i)
        elements[i] = static_cast<T>(first + step * static_cast<double>(i % 1021));
    return result;
}

/// Sets the OpenMP default team for one benchmark: `threads` threads, or the default for 0.
class ThreadTeam {
public:
    explicit ThreadTeam(int threads) : m_previous(omp_get_max_threads()) {
        if (threads > 0) omp_set_num_threads(threads);
    }
    ~ThreadTeam() { omp_set_num_threads(m_previous); }
    ThreadTeam(ThreadTeam const&) = delete;
    ThreadTeam& operator=(ThreadTeam const&) = delete;

private:
    int m_previous;
};

/// Runs the baseline and the engine alternately, reports the engine's time and the two counters.
template <typename Engine, typename Baseline>
void runAgainstBaseline(benchmark::State& state, Engine&& engine, Baseline&& baseline) {
    using Clock = std::chrono::steady_clock;
    ThreadTeam const team(static_cast<int>(state.range(0)));
    double engineSeconds = 0.0;
    double baselineSeconds = 0.0;
    for (auto _ : state) {
        auto const start = Clock::now();
        baseline();
        benchmark::ClobberMemory();
        auto const middle = Clock::now();
        engine();
        benchmark::ClobberMemory();
        auto const end = Clock::now();
        double const engineRun = std::chrono::duration<double>(end - middle).count();
        baselineSeconds += std::chrono::duration<double>(middle - start).count();
        engineSeconds += engineRun;
        state.SetIterationTime(engineRun);
    }
    double const runs = static_cast<double>(state.iterations());
    state.counters["baseline_ms"] = benchmark::Counter(1e3 * baselineSeconds / runs);
    state.counters["ratio"] = benchmark::Counter(engineSeconds / baselineSeconds);
    state.counters["threads"] = benchmark::Counter(omp_get_max_threads());
}

/// The slices of an assignment's output as the engine splits them: the engine's team for more
/// than 8 slices, the calling thread otherwise; `body(begin, end)` gets one thread's elements.
template <typename Body>
void overSlicesLikeTheEngine(int slices, std::int64_t sliceElements, Body&& body) {
#pragma omp parallel num_threads(slices > 8 ? Threading::ParallelTeam::size(slices * sliceElements) : 1)
    {
        StaticBlock const block = StaticBlock::of(slices, omp_get_num_threads(), omp_get_thread_num());
        body(block.begin * sliceElements, (block.begin + block.size) * sliceElements);
    }
}

/// The largest `valueAt(i)` over i in [0, count), by the engine's team with the split and merge of
/// the engine's whole-image maximum.
template <typename ValueAt>
double maximumOverTeam(std::int64_t count, ValueAt&& valueAt) {
    double shared = std::numeric_limits<double>::lowest();
#pragma omp parallel num_threads(Threading::ParallelTeam::size(count))
    {
        StaticBlock const block = StaticBlock::of(count, omp_get_num_threads(), omp_get_thread_num());
        double local = -std::numeric_limits<double>::infinity();
        for (std::int64_t i = block.begin; i < block.begin + block.size; ++i) {
            double const value = valueAt(i);
            if (value > local) local = value;
        }
#pragma omp critical
        shared = std::max(shared, local);
    }
    return shared;
}

/// out = a * 2 + b over 256^3 floats, against a copy of the same bytes (1.5 volumes read and 1.5
/// written, as the assignment reads two volumes and writes one) by the same team.
void BM_AssignAxPlusB(benchmark::State& state) {
    auto a = image<float>(kVolume, kVolume, kVolume, 1, 1.5, 0.25);
    auto b = image<float>(kVolume, kVolume, kVolume, 1, -0.25, 0.5);
    auto out = image<float>(kVolume, kVolume, kVolume, 1, 0.0, 0.0);
    Array<TypedImage<float>, float> target(*out);
    Array<TypedImage<float>, float> const aLeaf(*a);
    Array<TypedImage<float>, float> const bLeaf(*b);

    std::int64_t const sliceElements = std::int64_t(kVolume) * kVolume * 3 / 2;
    std::vector<float> source(sliceElements * kVolume, 1.0f);
    std::vector<float> destination(source.size(), 0.0f);
    runAgainstBaseline(
        state, [&] { target = aLeaf * Scalar<float>(2.0f) + bLeaf; },
        [&] {
            overSlicesLikeTheEngine(kVolume, sliceElements, [&](std::int64_t begin, std::int64_t end) {
                std::copy(source.data() + begin, source.data() + end, destination.data() + begin);
            });
        });
    state.counters["GB/s"] = benchmark::Counter(3.0 * double(out->byteSize()) * 1e-9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

/// The intensity-clustering label update on a 256^3 volume: label + 2 * int((x > lo) & (x < hi))
/// with an unsigned 8-bit label map and 16-bit intensities.
void BM_Labelling(benchmark::State& state) {
    auto x = image<unsigned short>(kVolume, kVolume, kVolume, 1, 0.0, 3.0);
    auto labels = image<unsigned char>(kVolume, kVolume, kVolume, 1, 0.0, 0.0);
    auto plainLabels = image<unsigned char>(kVolume, kVolume, kVolume, 1, 0.0, 0.0);
    Array<TypedImage<unsigned char>, unsigned char> target(*labels);
    Array<TypedImage<unsigned short>, unsigned short> const xLeaf(*x);
    double const lo = 700.5;
    double const hi = 2100.5;

    unsigned short const* xs = x->pointer();
    unsigned char* plain = plainLabels->pointer();
    runAgainstBaseline(
        state,
        [&] {
            target = Array<TypedImage<unsigned char>, unsigned char>(*labels) +
                     Scalar<int>(2) * cast<int>((xLeaf > lo) & (xLeaf < hi));
        },
        [&] {
            overSlicesLikeTheEngine(
                kVolume, std::int64_t(kVolume) * kVolume, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t i = begin; i < end; ++i)
                        plain[i] = static_cast<unsigned char>(plain[i] + 2 * int(xs[i] > lo && xs[i] < hi));
                });
        });
}

/// The mask product of a 512 x 512 float image with channel 0 of an 8-bit mask (a channel view).
void BM_MaskProduct(benchmark::State& state) {
    auto values = image<float>(kPlane, kPlane, 1, 1, 0.5, 0.75);
    auto mask = image<unsigned char>(kPlane, kPlane, 1, 1, 0.0, 1.0);
    auto out = image<float>(kPlane, kPlane, 1, 1, 0.0, 0.0);
    auto plainOut = image<float>(kPlane, kPlane, 1, 1, 0.0, 0.0);
    Array<TypedImage<float>, float> target(*out);
    Array<TypedImage<float>, float> const valueLeaf(*values);
    Array<TypedImage<unsigned char>, unsigned char> const maskLeaf(*mask);

    float const* v = values->pointer();
    unsigned char const* m = mask->pointer();
    float* plain = plainOut->pointer();
    std::int64_t const pixels = std::int64_t(kPlane) * kPlane;
    runAgainstBaseline(
        state, [&] { target = valueLeaf * maskLeaf.channels({0}); },
        [&] {
            overSlicesLikeTheEngine(1, pixels, [&](std::int64_t begin, std::int64_t end) {
                for (std::int64_t i = begin; i < end; ++i) plain[i] = float(double(v[i]) * double(m[i]));
            });
        });
}

/// An assignment from a 512 x 512 colour image of float channels to one float channel, against
/// a plain loop that computes each pixel by `plainPixel` from a pointer to the pixel's channels.
template <typename Assign, typename PlainPixel>
void runColourToPlane(benchmark::State& state, int channels, Assign&& assign, PlainPixel&& plainPixel) {
    auto colour = image<float>(kPlane, kPlane, 1, channels, -2.0, 0.01);
    auto out = image<float>(kPlane, kPlane, 1, 1, 0.0, 0.0);
    auto plainOut = image<float>(kPlane, kPlane, 1, 1, 0.0, 0.0);
    Array<TypedImage<float>, float> target(*out);
    Array<TypedImage<float>, float> const colourLeaf(*colour);

    float const* c = colour->pointer();
    float* plain = plainOut->pointer();
    runAgainstBaseline(
        state, [&] { assign(target, colourLeaf); },
        [&] {
            overSlicesLikeTheEngine(1, std::int64_t(kPlane) * kPlane,
                                    [&](std::int64_t begin, std::int64_t end) {
                                        for (std::int64_t i = begin; i < end; ++i)
                                            plain[i] = plainPixel(c + channels * i);
                                    });
        });
}

/// The Euclidean length of channels 0 to 2 of a four-channel image (a channel view under a
/// channel reduction).
void BM_ChannelLength(benchmark::State& state) {
    runColourToPlane(
        state, 4, [](auto& target, auto const& colour) { target = colour.xyz().channelLength(); },
        [](float const* c) {
            double const r = c[0], g = c[1], b = c[2];
            return static_cast<float>(std::sqrt(r * r + g * g + b * b));
        });
}

/// The sum of the absolute values of the three channels (a unary node under a channel reduction).
void BM_ChannelSumOfAbs(benchmark::State& state) {
    runColourToPlane(
        state, 3, [](auto& target, auto const& colour) { target = abs(colour.xyz()).channelSum(); },
        [](float const* c) {
            return static_cast<float>(std::fabs(double(c[2])) +
                                      (std::fabs(double(c[1])) + std::fabs(double(c[0]))));
        });
}

/// The fluoroscopy column bound: the largest column index among the pixels of a 512 x 512
/// three-channel float image whose colour departs from gray, as the masking algorithm reduces it
/// (channel views and reductions, a unary node, a coordinate leaf, the whole-image maximum).
void BM_ColumnBound(benchmark::State& state) {
    auto colour = image<float>(kPlane, kPlane, 1, 3, 0.0, 0.37);
    SharedImage input(ImageDescriptor(UnsignedShort, kPlane, kPlane, 1, 1));
    Array<TypedImage<float>, float> const colourLeaf(*colour);
    double const colorThreshold = 0.1;
    double const divisor = std::sqrt(3.0);
    auto const columnBound = maxOverPixels(
        (abs(colourLeaf.xyz().channelLength().channels({0, 0, 0}) / divisor - colourLeaf.xyz()).channelSum() >
         colorThreshold) *
        makeCoordinates(input, CoordinateIndex).channels({0}));

    float const* c = colour->pointer();
    double plainResult = 0.0;
    std::int64_t const pixels = std::int64_t(kPlane) * kPlane;
    double engineResult = 0.0;
    runAgainstBaseline(
        state, [&] { engineResult = columnBound.eval(nullptr)[0]; },
        [&] {
            plainResult = maximumOverTeam(pixels, [&](std::int64_t i) {
                double const r = c[3 * i], g = c[3 * i + 1], b = c[3 * i + 2];
                double const gray = std::sqrt(r * r + g * g + b * b) / divisor;
                double const departure = std::fabs(gray - b) + (std::fabs(gray - g) + std::fabs(gray - r));
                return double(departure > colorThreshold) * double(i % kPlane);
            });
        });
    if (engineResult != plainResult) state.SkipWithError("the engine and the plain loop disagree");
}

/// The maximum of a 256^3 float volume.
void BM_ReduceMax(benchmark::State& state) {
    auto a = image<float>(kVolume, kVolume, kVolume, 1, 0.0, 0.5);
    Array<TypedImage<float>, float> const aLeaf(*a);
    auto const reduction = maxOverPixels(aLeaf);
    float const* values = a->pointer();
    std::int64_t const count = std::int64_t(a->elementCount());
    double plainResult = 0.0;
    double engineResult = 0.0;
    runAgainstBaseline(
        state, [&] { engineResult = reduction.eval(nullptr)[0]; },
        [&] { plainResult = maximumOverTeam(count, [&](std::int64_t i) { return double(values[i]); }); });
    if (engineResult != plainResult) state.SkipWithError("the engine and the plain loop disagree");
}

void threadCounts(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("threads")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_AssignAxPlusB)->Apply(threadCounts);
BENCHMARK(BM_Labelling)->Apply(threadCounts);
BENCHMARK(BM_MaskProduct)->Apply(threadCounts);
BENCHMARK(BM_ChannelLength)->Apply(threadCounts);
BENCHMARK(BM_ChannelSumOfAbs)->Apply(threadCounts);
BENCHMARK(BM_ColumnBound)->Apply(threadCounts);
BENCHMARK(BM_ReduceMax)->Apply(threadCounts);

BENCHMARK_MAIN();
