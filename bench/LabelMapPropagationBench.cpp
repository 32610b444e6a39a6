// Cost of carrying a 512 x 512 label frame through a 100-frame sequence along given displacement
// fields (the optical flow is replaced by one that returns the fields, so only the propagation is
// timed), next to the baseline of a plain bilinear warp of the same frame by the same fields,
// written here, in the same run. Both produce one new unsigned 8-bit frame per field; the last
// benchmark alternates the two and prints the ratio of their processor times.
#include <benchmark/benchmark.h>

#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/FakeOpticalFlow.h"
#include "labelmaps/LabelMapPropagationAlgorithm.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 512;
constexpr int kFields = 100;
constexpr int kDistinctFields = 4;
Eigen::Vector3d const kSpacing(0.7, 0.7, 1.0);

/// A label frame of nested discs with labels 1 to 4.
std::unique_ptr<SharedImageSet> labelFrame() {
    ImageDescriptor descriptor(UnsignedByte, kSize, kSize);
    descriptor.setSpacing(kSpacing, true);
    auto image = std::make_unique<TypedImage<unsigned char>>(descriptor);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double const r = std::hypot(x - kSize / 2.0, y - kSize / 2.0);
            image->setValue(static_cast<unsigned char>(r < 200 ? 1 + int(r) / 50 : 0), x, y);
        }
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    set->setModality(Data::LABEL);
    return set;
}

/// 100 fields (four distinct swirls, shared) of displacements up to about a pixel, in millimetres.
std::shared_ptr<SharedImageSet> fields() {
    auto set = std::make_shared<SharedImageSet>();
    std::vector<std::shared_ptr<SharedImage>> distinct;
    for (int k = 0; k < kDistinctFields; ++k) {
        ImageDescriptor descriptor(Float, kSize, kSize, 1, 2);
        descriptor.setSpacing(kSpacing, true);
        auto field = std::make_unique<TypedImage<float>>(descriptor);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                double const angle = 0.002 * (k + 1);
                double const cx = x - kSize / 2.0, cy = y - kSize / 2.0;
                field->setValue(float(-angle * cy * kSpacing.x()), x, y, 0, 0);
                field->setValue(float(angle * cx * kSpacing.y()), x, y, 0, 1);
            }
        distinct.push_back(std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(field))));
    }
    for (int f = 0; f < kFields; ++f) set->add(distinct[std::size_t(f % kDistinctFields)]);
    return set;
}

std::unique_ptr<SharedImageSet> sequence(SharedImageSet const& labels) {
    auto set = std::make_unique<SharedImageSet>();
    for (int f = 0; f <= kFields; ++f) set->add(labels.getShared());
    return set;
}

/// The baseline: each field warps the first frame bilinearly into a new frame.
OwningDataList bilinearWarp(SharedImageSet const& labels, SharedImageSet const& given) {
    auto const& source = *static_cast<TypedImage<unsigned char> const*>(labels.mem());
    OwningDataList output;
    for (int f = 0; f < kFields; ++f) {
        auto const& field = *static_cast<TypedImage<float> const*>(given.mem(f));
        auto result = std::make_unique<TypedImage<unsigned char>>(source.descriptor());
        float const* d = field.pointer();
        unsigned char const* s = source.pointer();
        unsigned char* out = result->pointer();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                std::size_t const p = std::size_t(y) * kSize + std::size_t(x);
                double const qx = x + d[2 * p] / kSpacing.x();
                double const qy = y + d[2 * p + 1] / kSpacing.y();
                if (!(qx >= 0.0 && qy >= 0.0 && qx <= kSize - 1 && qy <= kSize - 1)) {
                    out[p] = 0;
                    continue;
                }
                int const x0 = std::min(int(qx), kSize - 2);
                int const y0 = std::min(int(qy), kSize - 2);
                double const fx = qx - x0, fy = qy - y0;
                std::size_t const q = std::size_t(y0) * kSize + std::size_t(x0);
                double const value = (1 - fx) * (1 - fy) * s[q] + fx * (1 - fy) * s[q + 1] +
                                     (1 - fx) * fy * s[q + kSize] + fx * fy * s[q + kSize + 1];
                out[p] = static_cast<unsigned char>(value + 0.5);
            }
        output.add(std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(result))));
    }
    return output;
}

/// The propagation of the first frame through the sequence along the given fields.
OwningDataList propagate(SharedImageSet* images, SharedImageSet* labels,
                         std::shared_ptr<SharedImageSet> const& given, benchmark::State& state) {
    LabelMapPropagationAlgorithm algorithm(images, labels);
    algorithm.setOpticalFlowFactory(
        [given](SharedImageSet* s) { return std::make_unique<Testing::FakeOpticalFlow>(s, given); });
    algorithm.compute();
    if (algorithm.status() != 0) state.SkipWithError("propagation failed");
    return algorithm.takeOutput();
}

/// Processor time of the calling thread, in seconds: both runs are single-threaded, and this clock
/// does not count the time the thread waits for a core on a busy machine.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

void BM_BaselineBilinearWarp(benchmark::State& state) {
    auto labels = labelFrame();
    auto given = fields();
    for (auto _ : state) {
        OwningDataList output = bilinearWarp(*labels, *given);
        benchmark::DoNotOptimize(output.size());
    }
}

void BM_LabelMapPropagation(benchmark::State& state) {
    auto labels = labelFrame();
    auto given = fields();
    auto images = sequence(*labels);
    for (auto _ : state) {
        OwningDataList output = propagate(images.get(), labels.get(), given, state);
        benchmark::DoNotOptimize(output.size());
    }
}

/// Both runs alternate within each iteration, so that both see the same load; the counter
/// "ratio" is the propagation's processor time over the baseline's.
void BM_PropagationOverWarp(benchmark::State& state) {
    auto labels = labelFrame();
    auto given = fields();
    auto images = sequence(*labels);
    double warpSeconds = 0.0, propagationSeconds = 0.0;
    for (auto _ : state) {
        double const t0 = threadSeconds();
        OwningDataList warped = bilinearWarp(*labels, *given);
        double const t1 = threadSeconds();
        OwningDataList propagated = propagate(images.get(), labels.get(), given, state);
        double const t2 = threadSeconds();
        warpSeconds += t1 - t0;
        propagationSeconds += t2 - t1;
        benchmark::DoNotOptimize(warped.size() + propagated.size());
    }
    state.counters["ratio"] = warpSeconds > 0.0 ? propagationSeconds / warpSeconds : 0.0;
}

}  // namespace

BENCHMARK(BM_BaselineBilinearWarp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LabelMapPropagation)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PropagationOverWarp)->Unit(benchmark::kMillisecond)->Iterations(6);

BENCHMARK_MAIN();
