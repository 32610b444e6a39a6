// Cost of recording and of restoring one undo level of a 256^3 label map and of a 512 x 512 frame
// (mostly 0, with a few labelled balls or discs), next to the baselines of zstd's own compression and
// decompression of the same bytes at the same level (3, the host's default) in the same run. The
// level is kept in memory: file writes run on the serializer's worker and are not part of the cost a
// stroke pays.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "seg/tools/UndoRecorder.h"

using namespace Kalvenor;

namespace {

constexpr int kZstdLevel = 3;

/// A label map of one frame with five labelled balls (discs in 2D) of radius 12 to 28 voxels.
std::unique_ptr<SharedImageSet> makeLabelMap(Eigen::Vector3i const& dims) {
    auto frame = std::make_shared<TypedImage<unsigned char>>(ImageDescriptor(UnsignedByte, dims));
    unsigned char* values = frame->pointer();
    std::fill(values, values + frame->elementCount(), 0);
    for (int ball = 0; ball < 5; ++ball) {
        Eigen::Vector3d const centre((ball + 1) * dims.x() / 6.0, dims.y() / 2.0 + 10.0 * ball,
                                     dims.z() > 1 ? (ball + 1) * dims.z() / 6.0 : 0.0);
        double const radius = 12.0 + 4.0 * ball;
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x)
                    if ((Eigen::Vector3d(x, y, z) - centre).squaredNorm() < radius * radius)
                        values[std::size_t(x) +
                               std::size_t(dims.x()) * (std::size_t(y) + std::size_t(dims.y()) * z)] =
                            static_cast<unsigned char>(ball + 1);
    }
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(frame));
    set->setModality(Data::LABEL);
    return set;
}

void reportBytes(benchmark::State& state, std::size_t raw, std::size_t compressed) {
    state.counters["raw_MB"] = double(raw) / 1e6;
    state.counters["compressed_kB"] = double(compressed) / 1e3;
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(raw));
}

void zstdCompress(benchmark::State& state, Eigen::Vector3i const& dims) {
    auto labels = makeLabelMap(dims);
    MemImage const* frame = labels->mem(0);
    std::vector<unsigned char> destination(ZSTD_compressBound(frame->byteSize()));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    std::size_t size = 0;
    for (auto _ : state) {
        size = ZSTD_compressCCtx(context, destination.data(), destination.size(), frame->data(),
                                 frame->byteSize(), kZstdLevel);
        benchmark::DoNotOptimize(size);
    }
    ZSTD_freeCCtx(context);
    reportBytes(state, frame->byteSize(), size);
}

void zstdDecompress(benchmark::State& state, Eigen::Vector3i const& dims) {
    auto labels = makeLabelMap(dims);
    MemImage const* frame = labels->mem(0);
    std::vector<unsigned char> compressed(ZSTD_compressBound(frame->byteSize()));
    std::size_t const size =
        ZSTD_compress(compressed.data(), compressed.size(), frame->data(), frame->byteSize(), kZstdLevel);
    std::vector<unsigned char> destination(frame->byteSize());
    ZSTD_DCtx* context = ZSTD_createDCtx();
    for (auto _ : state) {
        std::size_t const written =
            ZSTD_decompressDCtx(context, destination.data(), destination.size(), compressed.data(), size);
        if (written != destination.size()) state.SkipWithError("decompression failed");
        benchmark::ClobberMemory();
    }
    ZSTD_freeDCtx(context);
    reportBytes(state, frame->byteSize(), size);
}

void recordLevel(benchmark::State& state, Eigen::Vector3i const& dims) {
    auto labels = makeLabelMap(dims);
    // A budget of 0 keeps only the newest level, so each recording also drops the one before.
    Seg::UndoRecorder recorder(*labels, 0, {});
    unsigned long id = 0;
    recorder.recordUndoLevel("first", ++id);
    for (auto _ : state) recorder.recordUndoLevel("stroke", ++id, {0});
    reportBytes(state, labels->mem(0)->byteSize(), recorder.currentSize());
}

void restoreLevel(benchmark::State& state, Eigen::Vector3i const& dims) {
    auto labels = makeLabelMap(dims);
    Seg::UndoRecorder recorder(*labels, 1ul << 30, {});
    recorder.recordUndoLevel("stroke", 1);
    for (auto _ : state) {
        if (recorder.restoreUndoLevel(0) != 0) state.SkipWithError("restoring failed");
        benchmark::ClobberMemory();
    }
    reportBytes(state, labels->mem(0)->byteSize(), recorder.currentSize());
}

Eigen::Vector3i const kVolume(256, 256, 256);
Eigen::Vector3i const kFrame(512, 512, 1);

void BM_ZstdCompress_256Cubed(benchmark::State& state) {
    zstdCompress(state, kVolume);
}
void BM_RecordLevel_256Cubed(benchmark::State& state) {
    recordLevel(state, kVolume);
}
void BM_ZstdDecompress_256Cubed(benchmark::State& state) {
    zstdDecompress(state, kVolume);
}
void BM_RestoreLevel_256Cubed(benchmark::State& state) {
    restoreLevel(state, kVolume);
}
void BM_ZstdCompress_512x512(benchmark::State& state) {
    zstdCompress(state, kFrame);
}
void BM_RecordLevel_512x512(benchmark::State& state) {
    recordLevel(state, kFrame);
}
void BM_ZstdDecompress_512x512(benchmark::State& state) {
    zstdDecompress(state, kFrame);
}
void BM_RestoreLevel_512x512(benchmark::State& state) {
    restoreLevel(state, kFrame);
}

/// Besides mean and median, the fastest repetition: on a shared machine it is the least disturbed.
void withMinimum(benchmark::internal::Benchmark* benchmark, benchmark::TimeUnit unit) {
    benchmark->Unit(unit)->UseRealTime()->ComputeStatistics("min", [](std::vector<double> const& times) {
        return *std::min_element(times.begin(), times.end());
    });
}

BENCHMARK(BM_ZstdCompress_256Cubed)->Apply([](auto* b) { withMinimum(b, benchmark::kMillisecond); });
BENCHMARK(BM_RecordLevel_256Cubed)->Apply([](auto* b) { withMinimum(b, benchmark::kMillisecond); });
BENCHMARK(BM_ZstdDecompress_256Cubed)->Apply([](auto* b) { withMinimum(b, benchmark::kMillisecond); });
BENCHMARK(BM_RestoreLevel_256Cubed)->Apply([](auto* b) { withMinimum(b, benchmark::kMillisecond); });
BENCHMARK(BM_ZstdCompress_512x512)->Apply([](auto* b) { withMinimum(b, benchmark::kMicrosecond); });
BENCHMARK(BM_RecordLevel_512x512)->Apply([](auto* b) { withMinimum(b, benchmark::kMicrosecond); });
BENCHMARK(BM_ZstdDecompress_512x512)->Apply([](auto* b) { withMinimum(b, benchmark::kMicrosecond); });
BENCHMARK(BM_RestoreLevel_512x512)->Apply([](auto* b) { withMinimum(b, benchmark::kMicrosecond); });

}  // namespace

BENCHMARK_MAIN();
