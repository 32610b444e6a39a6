// Cost of one brush stroke segment of the label painter (radius 10 px) on a 512 x 512 frame and in
// one slice of a 256^3 volume, next to the baseline of one plain GPU pass over the same frame or
// slice in the same run. Every iteration waits for the GPU (glFinish), so the times are what a
// stroke costs before the view can show it. Needs a display (run under xvfb-run with Mesa's
// software renderer: LIBGL_ALWAYS_SOFTWARE=1); "threads" is the machine's hardware thread count,
// which llvmpipe uses for rasterising.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <cmath>
#include <memory>
#include <thread>

#include "bench/GlContext.h"
#include "host/core/resource/Resource.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "seg/tools/LabelPainter.h"
#include "seg/tools/Utils.h"

using namespace Kalvenor;

namespace {

constexpr float kRadiusPixels = 10.0f;

void finishGpu() {
    GL::Context::functions()->glFinish();
}

void setThreads(benchmark::State& state) {
    state.counters["threads"] = double(std::thread::hardware_concurrency());
}

struct Scene {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
};

Scene makeScene(Eigen::Vector3i const& dims) {
    Scene scene;
    ImageDescriptor descriptor(Float, dims);
    descriptor.setSpacing(Eigen::Vector3d(0.8, 0.8, 1.0), true);
    auto image = std::make_unique<TypedImage<float>>(descriptor);
    for (std::size_t i = 0; i < std::size_t(image->elementCount()); ++i) image->pointer()[i] = float(i % 97);
    scene.image = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    scene.labels = Seg::createCompatibleLabelMap(*scene.image);
    // Both GPU copies exist before timing starts.
    scene.image->get(-1)->syncGl();
    scene.labels->get(-1)->syncGl();
    return scene;
}

/// A stroke moving 3 pixels per segment around a circle of the frame (or slice) centre.
Eigen::Vector3d strokePoint(SharedImageSet const& image, int step, double slice) {
    Eigen::Vector3i const dims = image.img(-1)->descriptor().dimensions();
    double const angle = 3.0 * step / 60.0;
    Eigen::Vector3d const pixel(0.5 * dims.x() + 60.0 * std::cos(angle),
                                0.5 * dims.y() + 60.0 * std::sin(angle), slice);
    return image.get(-1)->pixelToWorld(pixel);
}

void paintSegments(benchmark::State& state, Eigen::Vector3i const& dims) {
    setThreads(state);
    Scene scene = makeScene(dims);
    Seg::LabelPainter painter;
    painter.setCurrent(scene.image.get(), scene.labels.get());
    painter.setRadiusPixels(kRadiusPixels);
    bool const volume = dims.z() > 1;
    double const slice = volume ? dims.z() / 2 : 0.0;
    std::optional<Eigen::Vector3d> normal;
    if (volume) normal = scene.image->get(-1)->matrixToWorld().block<3, 1>(0, 2).normalized();
    int step = 0;
    Eigen::Vector3d previous = strokePoint(*scene.image, step, slice);
    // The first paint creates the painter's scratch textures; a stroke pays that once.
    painter.paint(previous, previous, false, false, normal);
    finishGpu();
    for (auto _ : state) {
        Eigen::Vector3d const current = strokePoint(*scene.image, ++step, slice);
        if (!painter.paint(previous, current, false, false, normal)) state.SkipWithError("the paint failed");
        finishGpu();
        previous = current;
    }
}

/// One pass of a program that writes a constant over the frame (or one slice of the volume).
void plainPass(benchmark::State& state, Eigen::Vector3i const& dims) {
    setThreads(state);
    auto program = GL::ImageProgram::fromSource(
        "in vec3 v_texCoord; out vec4 color; void main() { color = vec4(0.5); }");
    GlImage target(ImageDescriptor(UnsignedByte, dims));
    Eigen::AlignedBox3d box;
    if (dims.z() > 1)
        box = Eigen::AlignedBox3d(Eigen::Vector3d(0, 0, dims.z() / 2),
                                  Eigen::Vector3d(dims.x(), dims.y(), dims.z() / 2 + 1));
    program->setClearOutputEnabled(false);
    for (auto _ : state) {
        program->compute(target, box);
        finishGpu();
    }
}

void BM_BaselinePass_512x512(benchmark::State& state) {
    plainPass(state, {512, 512, 1});
}
void BM_PaintSegment_512x512(benchmark::State& state) {
    paintSegments(state, {512, 512, 1});
}
void BM_BaselinePass_OneSliceOf256Cubed(benchmark::State& state) {
    plainPass(state, {256, 256, 256});
}
void BM_PaintSegment_OneSliceOf256Cubed(benchmark::State& state) {
    paintSegments(state, {256, 256, 256});
}

BENCHMARK(BM_BaselinePass_512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintSegment_512x512)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselinePass_OneSliceOf256Cubed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintSegment_OneSliceOf256Cubed)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication application(argc, argv);
    if (!Bench::haveGlContext()) return 1;
    static Repository_KalvenorSeg shaders;
    Resource::addRepository(&shaders);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
