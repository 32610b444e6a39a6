// Reading a 256^3 unsigned 8-bit MetaImage volume (16 MB, raw data beside the header) from a file
// the system has cached, against two baselines in the same run: reading the same bytes with one
// stream read into a new buffer that is not filled first (the least any reader can do), and into
// a zero-filled one (what the reader did before). The program prints the reader's time as a
// multiple of each.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench/TimesReporter.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/io/MetaImage.h"

using namespace Kalvenor;

namespace {

constexpr int kSize = 256;
constexpr std::size_t kBytes = std::size_t(kSize) * kSize * kSize;

std::filesystem::path const& folder() {
    static std::filesystem::path const path = [] {
        std::filesystem::path p = std::filesystem::temp_directory_path() / "kalvenor-image-reading-bench";
        std::filesystem::create_directories(p);
        auto image = std::make_shared<TypedImage<unsigned char>>(Eigen::Vector3i(kSize, kSize, kSize));
        for (std::size_t i = 0; i < kBytes; ++i) image->pointer()[i] = (unsigned char)(i * 7 % 251);
        SharedImageSet set(std::static_pointer_cast<Image>(image));
        MetaImage::save(set, (p / "volume.mhd").string());
        return p;
    }();
    return path;
}

std::string rawPath() {
    for (auto const& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path().extension() != ".mhd") return entry.path().string();
    return {};
}

void readRaw(benchmark::State& state, bool zeroFill) {
    std::string const path = rawPath();
    for (auto _ : state) {
        std::unique_ptr<char[]> buffer(zeroFill ? new char[kBytes]() : new char[kBytes]);
        std::ifstream in(path, std::ios::binary);
        in.read(buffer.get(), std::streamsize(kBytes));
        benchmark::DoNotOptimize(buffer.get());
        if (in.gcount() != std::streamsize(kBytes)) state.SkipWithError("short read");
    }
}

void BM_StreamRead_Baseline(benchmark::State& state) {
    readRaw(state, false);
}
void BM_StreamReadZeroFilled(benchmark::State& state) {
    readRaw(state, true);
}

void BM_MetaImageLoad(benchmark::State& state) {
    std::string const path = (folder() / "volume.mhd").string();
    for (auto _ : state) {
        std::unique_ptr<SharedImageSet> set = MetaImage::load(path);
        if (!set || set->size() != 1) state.SkipWithError("not read");
        benchmark::DoNotOptimize(set.get());
    }
}

BENCHMARK(BM_StreamRead_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_StreamReadZeroFilled)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(BM_MetaImageLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Kalvenor::Bench::TimesReporter reporter(true);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double const plain = reporter.timeOf("BM_StreamRead_Baseline/repeats:7/real_time");
    double const zeroed = reporter.timeOf("BM_StreamReadZeroFilled/repeats:7/real_time");
    double const reader = reporter.timeOf("BM_MetaImageLoad/repeats:7/real_time");
    if (plain > 0.0 && reader > 0.0)
        std::printf(
            "reader: %.2fx a plain read into an unfilled buffer, %.2fx one into a zero-filled buffer\n",
            reader / plain, reader / zeroed);
    std::filesystem::remove_all(folder());
    benchmark::Shutdown();
    return 0;
}
