#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "clustering/ConvolutionalCRFAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/data/model/DataList.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

using VoxelValue = std::function<double(int x, int y, int z, int frame)>;

/// An image set of `pixelType` filled by `value` (channel 0; other channels get value + channel),
/// frame i placed with the non-identity matrix i.
std::unique_ptr<SharedImageSet> makeSet(int pixelType, Eigen::Vector3i const& dims, int frames, int modality,
                                        VoxelValue const& value, int channels = 1,
                                        Eigen::Vector3d const& spacing = {0.5, 0.75, 1.25}) {
    Testing::ImageSetOptions options;
    options.pixelType = pixelType;
    options.dims = dims;
    options.frames = frames;
    options.modality = modality;
    options.channels = channels;
    options.spacing = spacing;
    auto set = Testing::makeImageSet(options);
    for (int f = 0; f < frames; ++f) {
        MemImage* frame = set->mem(f);
        std::size_t e = 0;
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x)
                    for (int c = 0; c < channels; ++c) frame->setElement(e++, value(x, y, z, f) + c);
    }
    return set;
}

std::unique_ptr<SharedImageSet> labelMap(Eigen::Vector3i const& dims, int frames, VoxelValue const& label) {
    return makeSet(UnsignedByte, dims, frames, Data::LABEL, label);
}

std::unique_ptr<SharedImageSet> floatImage(Eigen::Vector3i const& dims, int frames, VoxelValue const& value) {
    return makeSet(Float, dims, frames, Data::NoModality, value);
}

/// A bright square of `size` pixels from `first` on, through every slice.
bool insideSquare(int x, int y, int first, int size) {
    return x >= first && x < first + size && y >= first && y < first + size;
}

Properties settings(std::initializer_list<std::pair<std::string, PropertiesDetail::Value>> values) {
    Properties properties;
    for (auto const& [key, value] : values) properties.setParamValue(key, value);
    return properties;
}

std::unique_ptr<SharedImageSet> run(ConvolutionalCRFAlgorithm& crf,
                                    Properties const& properties = Properties()) {
    crf.configure(&properties);
    crf.compute();
    return crf.takeOutput().extractFirstImage(0, 0);
}

float valueAt(SharedImageSet const& set, int frame, std::size_t element) {
    return float(set.mem(frame)->element(element));
}

/// Records the tasks a run opens and the steps it sets; cancels when "Frame processing" reaches
/// `cancelAtFrame`, or when `cancelWhen` says so after a report.
class RecordingProgress : public Progress {
public:
    void addTask(Task* task) override {
        Progress::addTask(task);
        opened.push_back(task->text());
    }
    void updateTask(Task const* task) override {
        reports.emplace_back(task->text(), task->currentStep());
        if (task->text() == "Inner Iteration") lastIteration = task->currentStep();
        if (task->text() == "Frame processing" && task->currentStep() == cancelAtFrame) cancel();
        if (cancelWhen && cancelWhen()) cancel();
    }
    /// How often a task reported this step.
    int reportsOf(std::string const& text, int step) const {
        return int(std::count(reports.begin(), reports.end(), std::pair(text, step)));
    }
    std::vector<std::string> opened;
    /// Every report in order: its task's text and step.
    std::vector<std::pair<std::string, int>> reports;
    int lastIteration = -1;
    int cancelAtFrame = -1;
    std::function<bool()> cancelWhen;
};

/// The settings of the plain mean-field inference below; `overlapLimit` is the overlap below which a
/// voxel counts as changed.
struct PlainSettings {
    int radius = 2;
    int downsampling = 2;
    double adaptiveness = 0.5;
    double smoothWeight = 0.05;
    double appearanceSigma = 0.25;
    double smoothnessSigma = 1.0;
    int maxNumIter = 10;
    double convergenceThreshold = 0.0;
    std::vector<std::vector<double>> compatibility;  // C x C
    double overlapLimit = 0.95;
};

struct PlainResult {
    std::vector<double> probabilities;  // [S, H, W, C]
    int iterations = 0;
    double closestOverlap = 1e300;  // the smallest |overlap - limit| met
};

/// The mean-field inference of one frame written plainly from its description, in double and in
/// the most direct loops: `image` is the normalised single-channel frame [S, H, W], `unary` the
/// scores [S, H, W, C]. Nothing here is shared with the algorithm.
PlainResult plainMeanField(std::vector<double> const& image, std::vector<double> const& unary, int W, int H,
                           int S, int C, PlainSettings const& s) {
    int const d = std::max(s.downsampling, 1);
    auto coarse = [d](int n) { return (n + d - 1) / d; };
    int const Wc = coarse(W), Hc = coarse(H), Sc = S < 2 ? 1 : coarse(S);
    int const k = 2 * s.radius + 1;
    int const kz = std::min(k, S), ky = std::min(k, H), kx = std::min(k, W);
    int const hz = (kz - 1) / 2, hy = (ky - 1) / 2, hx = (kx - 1) / 2;
    auto fineAt = [&](int z, int y, int x, int c, int n) {
        return ((std::size_t(z) * H + y) * W + x) * n + c;
    };
    auto coarseAt = [&](int z, int y, int x, int c, int n) {
        return ((std::size_t(z) * Hc + y) * Wc + x) * n + c;
    };
    auto clampTo = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };

    // Block average, the last slice, row and column repeated into the padding.
    auto downsample = [&](std::vector<double> const& fine, int n) {
        std::vector<double> out(std::size_t(Sc) * Hc * Wc * n, 0.0);
        int const dz = S == 1 ? 1 : d;
        double const weight = 1.0 / (double(dz) * d * d);
        for (int zc = 0; zc < Sc; ++zc)
            for (int yc = 0; yc < Hc; ++yc)
                for (int xc = 0; xc < Wc; ++xc)
                    for (int c = 0; c < n; ++c)
                        for (int z = zc * dz; z < zc * dz + dz; ++z)
                            for (int y = yc * d; y < yc * d + d; ++y)
                                for (int x = xc * d; x < xc * d + d; ++x)
                                    out[coarseAt(zc, yc, xc, c, n)] +=
                                        fine[fineAt(std::min(z, S - 1), std::min(y, H - 1),
                                                    std::min(x, W - 1), c, n)] *
                                        weight;
        return out;
    };
    // Linear interpolation between coarse cell centres at fine positions (j + 0.5) d - 0.5.
    struct Tap {
        int a, b;
        double t;
    };
    auto tap = [d](int i, int n) {
        double const position = (i + 0.5) / d - 0.5;
        double const below = std::floor(position);
        return Tap{std::max(int(below), 0), std::min(int(below) + 1, n - 1), position - below};
    };
    auto upsample = [&](std::vector<double> const& from, int n) {
        std::vector<double> out(std::size_t(S) * H * W * n);
        for (int z = 0; z < S; ++z)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    Tap const tz = S == 1 ? Tap{0, 0, 0.0} : tap(z, Sc), ty = tap(y, Hc), tx = tap(x, Wc);
                    for (int c = 0; c < n; ++c) {
                        auto bilinear = [&](int zc) {
                            auto v = [&](int yc, int xc) { return from[coarseAt(zc, yc, xc, c, n)]; };
                            double const top = v(ty.a, tx.a) + (v(ty.a, tx.b) - v(ty.a, tx.a)) * tx.t;
                            double const bottom = v(ty.b, tx.a) + (v(ty.b, tx.b) - v(ty.b, tx.a)) * tx.t;
                            return top + (bottom - top) * ty.t;
                        };
                        double const low = bilinear(tz.a);
                        out[fineAt(z, y, x, c, n)] = S == 1 ? low : low + (bilinear(tz.b) - low) * tz.t;
                    }
                }
        return out;
    };
    auto softmax = [C](double const* in, double* out) {
        double largest = in[0], sum = 0.0;
        for (int c = 1; c < C; ++c) largest = std::max(largest, in[c]);
        for (int c = 0; c < C; ++c) sum += std::exp(in[c] - largest);
        for (int c = 0; c < C; ++c) out[c] = std::exp(in[c] - largest) / sum;
    };

    // The kernel of every coarse voxel and window offset: the spatial term falls off with the
    // distance in coarse cells over smoothnessSigma times the radius; the appearance term compares
    // the neighbour's features with those at the centre's row and column on the neighbour's slice.
    std::vector<double> const features = downsample(image, 1);
    auto kernel = [&](int zc, int yc, int xc, int iz, int iy, int ix) {
        int const z2 = clampTo(zc + iz - hz, Sc), y2 = clampTo(yc + iy - hy, Hc),
                  x2 = clampTo(xc + ix - hx, Wc);
        double const distance =
            std::sqrt(double((iz - hz) * (iz - hz) + (iy - hy) * (iy - hy) + (ix - hx) * (ix - hx)));
        double const spatial = std::exp(-0.5 * distance / (s.smoothnessSigma * s.radius));
        double const difference = features[coarseAt(z2, y2, x2, 0, 1)] - features[coarseAt(z2, yc, xc, 0, 1)];
        double const appearance = std::exp(-0.5 * std::sqrt(difference * difference) / s.appearanceSigma);
        return s.smoothWeight * spatial + s.adaptiveness * appearance;
    };

    PlainResult result;
    std::size_t const voxels = std::size_t(S) * H * W;
    result.probabilities.resize(voxels * C);
    for (std::size_t v = 0; v < voxels; ++v) softmax(&unary[v * C], &result.probabilities[v * C]);
    std::vector<double>& P = result.probabilities;
    for (int it = 0; it < s.maxNumIter; ++it) {
        ++result.iterations;
        std::vector<double> const B = downsample(P, C);
        std::vector<double> M(B.size(), 0.0);
        for (int zc = 0; zc < Sc; ++zc)
            for (int yc = 0; yc < Hc; ++yc)
                for (int xc = 0; xc < Wc; ++xc)
                    for (int iz = 0; iz < kz; ++iz)
                        for (int iy = 0; iy < ky; ++iy)
                            for (int ix = 0; ix < kx; ++ix) {
                                int const z2 = clampTo(zc + iz - hz, Sc), y2 = clampTo(yc + iy - hy, Hc),
                                          x2 = clampTo(xc + ix - hx, Wc);
                                double const k = kernel(zc, yc, xc, iz, iy, ix);
                                for (int c = 0; c < C; ++c)
                                    for (int c2 = 0; c2 < C; ++c2)
                                        M[coarseAt(zc, yc, xc, c, C)] -=
                                            s.compatibility[c][c2] * k * B[coarseAt(z2, y2, x2, c2, C)];
                            }
        std::vector<double> const F = upsample(M, C);
        int changed = 0;
        for (std::size_t v = 0; v < voxels; ++v) {
            std::vector<double> L(C), Q(C);
            for (int c = 0; c < C; ++c) L[c] = F[v * C + c] + (1.0 - s.adaptiveness) * unary[v * C + c];
            softmax(L.data(), Q.data());
            double overlap = 0.0;
            for (int c = 0; c < C; ++c) overlap += std::sqrt(P[v * C + c] * Q[c]);
            result.closestOverlap = std::min(result.closestOverlap, std::abs(overlap - s.overlapLimit));
            changed += overlap < s.overlapLimit;
            for (int c = 0; c < C; ++c) P[v * C + c] = Q[c];
        }
        if (s.convergenceThreshold > changed * 100.0 / double(voxels)) break;
    }
    return result;
}

/// The Potts compatibilities (0 within a class, 1 between classes) with `pairs` (i, j, value) set.
std::vector<std::vector<double>> compatibilities(
    int C, std::vector<std::tuple<int, int, double>> const& pairs = {}) {
    std::vector<std::vector<double>> mu(std::size_t(C), std::vector<double>(std::size_t(C), 1.0));
    for (int c = 0; c < C; ++c) mu[std::size_t(c)][std::size_t(c)] = 0.0;
    for (auto const& [i, j, value] : pairs)
        mu[std::size_t(i)][std::size_t(j)] = mu[std::size_t(j)][std::size_t(i)] = value;
    return mu;
}

}  // namespace

TEST(ConvolutionalCRFAlgorithm, WritesSixBasicKeysOrThirteenWithAdvancedControls) {
    auto image = floatImage({8, 6, 1}, 1, [](int, int, int, int) { return 0.0; });
    auto labels = labelMap({8, 6, 1}, 1, [](int, int, int, int) { return 0.0; });
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    auto keysOf = [&] {
        Properties configuration;
        crf.configuration(&configuration);
        std::vector<std::string> keys;
        for (auto const& param : configuration.params()) keys.push_back(param.key);
        return keys;
    };
    std::vector<std::string> const basic = {"radius",       "downsampling", "adaptiveness",
                                            "smoothWeight", "outputMode",   "showAdvancedControls"};
    EXPECT_EQ(keysOf(), basic);
    crf.showAdvancedControls.setValue(true);
    std::vector<std::string> all = basic;
    for (char const* key : {"appearanceSigma", "smoothnessSigma", "labelCompatibilites", "negativeLabelScore",
                            "positiveLabelScore", "maxNumIter", "convergenceThreshold"})
        all.push_back(key);
    EXPECT_EQ(keysOf(), all);

    Properties configuration;
    crf.configuration(&configuration);
    EXPECT_EQ(configuration.paramAttribute("radius", "label"), "Window Radius");
    EXPECT_EQ(configuration.paramAttribute("radius", "min"), "1");
    EXPECT_EQ(configuration.paramAttribute("radius", "max"), "15");
    EXPECT_EQ(configuration.paramAttribute("radius", "suffix"), "px");
    EXPECT_EQ(configuration.paramAttribute("downsampling", "step"), "2");
    EXPECT_EQ(configuration.paramAttribute("adaptiveness", "max"), "1.000000");
    EXPECT_EQ(configuration.paramAttribute("appearanceSigma", "min"), "0.010000");
    EXPECT_EQ(configuration.paramAttribute("smoothnessSigma", "min"), "0.100000");
    EXPECT_EQ(configuration.paramAttribute("maxNumIter", "max"), "100000");
    EXPECT_EQ(configuration.paramAttribute("convergenceThreshold", "step"), "0.001");
    EXPECT_EQ(configuration.paramAttribute("negativeLabelScore", "step"), "0.1");
    EXPECT_FALSE(configuration.paramAttribute("negativeLabelScore", "min"));
    EXPECT_EQ(configuration.paramAttribute("outputMode", "values"), "Labelmap, Probability");
    EXPECT_EQ(configuration.paramType("outputMode"), PropertiesDetail::ParamType::Enumeration);
    EXPECT_EQ(configuration.paramAttribute("labelCompatibilites", "label"), "Label Compatibilities");
    float smoothness = 0;
    ASSERT_TRUE(configuration.paramDefault("smoothWeight", smoothness));
    EXPECT_FLOAT_EQ(smoothness, 0.05f);
}

TEST(ConvolutionalCRFAlgorithm, ConfigureReadsAllThirteenKeysWithoutAdvancedControls) {
    auto image = floatImage({8, 6, 1}, 1, [](int, int, int, int) { return 0.0; });
    ConvolutionalCRFAlgorithm crf(image.get(), image.get());
    Properties const values = settings({{"radius", 4},
                                        {"downsampling", 3},
                                        {"adaptiveness", 0.25f},
                                        {"smoothWeight", 0.5f},
                                        {"outputMode", 1},
                                        {"appearanceSigma", 0.5f},
                                        {"smoothnessSigma", 2.0f},
                                        {"maxNumIter", 7},
                                        {"convergenceThreshold", 0.01f},
                                        {"labelCompatibilites", std::string("0,1,0.3")},
                                        {"negativeLabelScore", -2.0f},
                                        {"positiveLabelScore", 3.0f}});
    crf.configure(&values);
    EXPECT_FALSE(crf.showAdvancedControls.value());
    EXPECT_EQ(crf.radius.value(), 4);
    EXPECT_EQ(crf.downsampling.value(), 3);
    EXPECT_EQ(crf.outputMode.value(), ConvolutionalCRFAlgorithm::Probability);
    EXPECT_FLOAT_EQ(crf.appearanceSigma.value(), 0.5f);
    EXPECT_EQ(crf.maxNumIter.value(), 7);
    EXPECT_EQ(crf.labelCompatibilites.value(), "0,1,0.3");
    EXPECT_FLOAT_EQ(crf.positiveLabelScore.value(), 3.0f);
}

TEST(ConvolutionalCRFAlgorithm, VolumesStartWithRadiusThreeAndImagesWithFive) {
    auto image = floatImage({8, 6, 1}, 1, [](int, int, int, int) { return 0.0; });
    auto volume = floatImage({8, 6, 3}, 1, [](int, int, int, int) { return 0.0; });
    EXPECT_EQ(ConvolutionalCRFAlgorithm(image.get(), image.get()).radius.value(), 5);
    ConvolutionalCRFAlgorithm onVolume(volume.get(), volume.get());
    EXPECT_EQ(onVolume.radius.value(), 3);
    EXPECT_EQ(onVolume.radius.defaultValue().value_or(-1), 5);
}

TEST(ConvolutionalCRFAlgorithm, IsCompatibleWithTwoSetsOfOneDimensionAndFrameCount) {
    auto zero = [](int, int, int, int) { return 0.0; };
    auto image = floatImage({8, 6, 1}, 2, zero);
    auto labels = labelMap({4, 3, 1}, 2, zero);
    auto unlabelled = makeSet(Float, {8, 6, 1}, 2, Data::NoModality, zero, 2);
    auto ct = makeSet(Float, {8, 6, 1}, 2, Data::CT, zero);
    auto volumeLabels = labelMap({8, 6, 4}, 2, zero);
    auto oneFrame = labelMap({8, 6, 1}, 1, zero);
    struct Case {
        char const* name;
        std::vector<Data*> data;
        bool compatible;
    } const cases[] = {
        {"label map on another grid", {image.get(), labels.get()}, true},
        {"scores without modality", {image.get(), unlabelled.get()}, true},
        {"second set of modality CT", {image.get(), ct.get()}, false},
        {"2-D image and 3-D label map", {image.get(), volumeLabels.get()}, false},
        {"different frame counts", {image.get(), oneFrame.get()}, false},
        {"one set", {image.get()}, false},
        {"three sets", {image.get(), labels.get(), labels.get()}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DataList const data(c.data);
        EXPECT_EQ(ConvolutionalCRFAlgorithm::createCompatible(data, nullptr), c.compatible);
        Algorithm* created = nullptr;
        EXPECT_EQ(ConvolutionalCRFAlgorithm::createCompatible(data, &created), c.compatible);
        std::unique_ptr<Algorithm> owned(created);
        EXPECT_EQ(created != nullptr, c.compatible);
    }
}

TEST(ConvolutionalCRFAlgorithm, InvalidSettingsEndTheRunWithStatusTwoAndNoOutput) {
    auto image = floatImage({8, 6, 1}, 1, [](int, int, int, int) { return 0.0; });
    auto labels = labelMap({8, 6, 1}, 1, [](int x, int, int, int) { return x > 3; });
    struct Case {
        char const* key;
        PropertiesDetail::Value value;
        char const* message;
    } const cases[] = {
        {"radius", 0, "Radius must be >= 1, got: 0"},
        {"maxNumIter", -1, "Maximum number of iterations must be >= 0, got: -1"},
        {"appearanceSigma", 0.0f, "Sigma parameters must be > 0"},
        {"smoothnessSigma", -1.0f, "Sigma parameters must be > 0"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.key);
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        Log::ScopedCapture capture;
        EXPECT_EQ(run(crf, settings({{c.key, c.value}})), nullptr);
        EXPECT_EQ(crf.status(), 2);
        EXPECT_EQ(capture.count(c.message, Log::Error), 1);
        EXPECT_TRUE(capture.contains("", Log::Error));
        EXPECT_EQ(capture.entries().front().category, "ConvolutionalCRFAlgorithm");
    }
    // Beyond the "max" attributes is still valid.
    ConvolutionalCRFAlgorithm wide(image.get(), labels.get());
    EXPECT_NE(run(wide, settings({{"radius", 40}, {"downsampling", 30}, {"maxNumIter", 0}})), nullptr);
    EXPECT_EQ(wide.status(), 0);
}

TEST(ConvolutionalCRFAlgorithm, ZeroIterationsGiveTheSoftmaxOfTheDefaultScores) {
    // e / (e + (C - 1) / e) for the voxel's own label: 0.8807971 for two classes, 0.7112346 for four.
    struct Case {
        int largestLabel;
        float own;
    } const cases[] = {{1, 0.8807971f}, {3, 0.7112346f}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.largestLabel);
        auto image = floatImage({9, 7, 1}, 1, [](int x, int y, int, int) { return x * y; });
        auto labels =
            labelMap({9, 7, 1}, 1, [&](int x, int y, int, int) { return (x + y) % (c.largestLabel + 1); });
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        auto probabilities = run(crf, settings({{"maxNumIter", 0}, {"outputMode", 1}}));
        ASSERT_EQ(crf.status(), 0);
        ASSERT_NE(probabilities, nullptr);
        MemImage const* frame = probabilities->mem(0);
        ASSERT_EQ(frame->pixelType(), Float);
        int const C = c.largestLabel + 1;
        ASSERT_EQ(frame->channels(), C);
        EXPECT_EQ(frame->dimensions(), Eigen::Vector3i(9, 7, 1));
        float const other = (1.0f - c.own) / float(C - 1);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                for (int ch = 0; ch < C; ++ch)
                    EXPECT_NEAR(valueAt(*probabilities, 0, std::size_t((y * 9 + x) * C + ch)),
                                ch == (x + y) % C ? c.own : other, 1e-6f);
        EXPECT_TRUE(probabilities->matrix(0).isApprox(image->matrix(0)));
    }
}

TEST(ConvolutionalCRFAlgorithm, WithoutKernelTheUpdateKeepsTheSoftmaxOfTheScores) {
    // Adaptiveness 0 and smooth weight 0 make every kernel entry 0, so messages vanish and every
    // iteration returns softmax(U).
    auto image = floatImage({10, 8, 1}, 1, [](int x, int, int, int) { return x; });
    auto scores = makeSet(
        Float, {10, 8, 1}, 1, Data::NoModality, [](int x, int y, int, int) { return 0.1 * x - 0.2 * y; }, 3);
    ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
    auto probabilities = run(crf, settings({{"adaptiveness", 0.0f},
                                            {"smoothWeight", 0.0f},
                                            {"maxNumIter", 6},
                                            {"convergenceThreshold", 0.0f},
                                            {"outputMode", 1}}));
    ASSERT_EQ(crf.status(), 0);
    for (std::size_t v = 0; v < 80; ++v) {
        float const s = float(scores->mem(0)->element(v * 3));
        float const sum = std::exp(s) + std::exp(s + 1) + std::exp(s + 2);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(valueAt(*probabilities, 0, v * 3 + std::size_t(c)), std::exp(s + float(c)) / sum,
                        1e-6f);
    }
}

TEST(ConvolutionalCRFAlgorithm, TheDefaultsCorrectIsolatedFlippedLabels) {
    // A two-class square larger than the window (2 radius + 1 coarse cells of 2 pixels), with labels
    // flipped at isolated pixels inside and outside; in the volume the square runs through every
    // slice, as the appearance term compares within each neighbouring slice.
    struct Case {
        char const* name;
        Eigen::Vector3i dims;
        int first, size;
    } const cases[] = {{"image", {48, 48, 1}, 12, 24}, {"volume", {32, 32, 12}, 8, 16}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = floatImage(c.dims, 1, [&](int x, int y, int z, int) {
            return (insideSquare(x, y, c.first, c.size) ? 100.0 : 20.0) + ((x * 7 + y * 3 + z) % 5);
        });
        int const mid = c.first + c.size / 2;
        auto flipped = [&](int x, int y, int z) {
            return (x == mid && y == mid && z % 2 == 0) || (x == mid - 4 && y == mid + 3 && z == 0) ||
                   (x == 3 && y == 4) || (x == c.dims.x() - 4 && y == mid && z % 3 == 1);
        };
        auto labels = labelMap(c.dims, 1, [&](int x, int y, int z, int) {
            return double(insideSquare(x, y, c.first, c.size) != flipped(x, y, z));
        });
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        auto result = run(crf);
        ASSERT_EQ(crf.status(), 0);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->modality(), Data::LABEL);
        auto const* values = dynamic_cast<TypedImage<unsigned char> const*>(result->mem(0));
        ASSERT_NE(values, nullptr);
        // The square's corner pixels take their messages mostly from background cells of the coarse
        // grid and are rounded off; every other pixel, the flipped ones included, gets its label.
        int const last = c.first + c.size - 1;
        auto isCorner = [&](int x, int y) {
            return (x == c.first || x == last) && (y == c.first || y == last);
        };
        int wrong = 0;
        for (int z = 0; z < c.dims.z(); ++z)
            for (int y = 0; y < c.dims.y(); ++y)
                for (int x = 0; x < c.dims.x(); ++x)
                    if (!isCorner(x, y))
                        wrong += values->value(x, y, z, 0) != (insideSquare(x, y, c.first, c.size) ? 1 : 0);
        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(result->matrix(0).isApprox(image->matrix(0)));
    }
}

TEST(ConvolutionalCRFAlgorithm, ANonFinitePixelTakesTheMeanAndLeavesTheOtherPixelsAlone) {
    // A 50 x 40 float image with a bright square, its label map, and one NaN inside the square.
    Eigen::Vector3i const dims(50, 40, 1);
    auto value = [](int x, int y) {
        return (insideSquare(x, y, 10, 20) ? 100.0 : 20.0) + (x * 7 + y * 3) % 5;
    };
    int const nanX = 21, nanY = 17;
    auto image = floatImage(
        dims, 1, [&](int x, int y, int, int) { return x == nanX && y == nanY ? NAN : value(x, y); });
    auto labels =
        labelMap(dims, 1, [](int x, int y, int, int) { return double(insideSquare(x, y, 10, 20)); });
    double sum = 0, squares = 0, count = 0;
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x)
            if (x != nanX || y != nanY) {
                sum += value(x, y);
                count += 1;
            }
    double const mean = sum / count;
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x)
            if (x != nanX || y != nanY) squares += (value(x, y) - mean) * (value(x, y) - mean);
    double const deviation = std::sqrt(squares / count);

    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    auto probabilities = run(crf, settings({{"outputMode", 1}}));
    ASSERT_EQ(crf.status(), 0);
    ASSERT_NE(probabilities, nullptr);
    // The working image is the z-score over the other pixels, with 0 (their mean) at the NaN.
    auto const working = crf.workingImage();
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x) {
            double const expected = x == nanX && y == nanY ? 0.0 : (value(x, y) - mean) / deviation;
            ASSERT_NEAR(valueAt(*working, 0, std::size_t(y * dims.x() + x)), expected, 1e-5) << x << " " << y;
        }
    // Every probability is a number and the square keeps its label, the pixel of the NaN included.
    for (int y = 0; y < dims.y(); ++y)
        for (int x = 0; x < dims.x(); ++x) {
            std::size_t const v = std::size_t(y * dims.x() + x);
            float const inside = valueAt(*probabilities, 0, 2 * v + 1);
            ASSERT_TRUE(std::isfinite(inside) && std::isfinite(valueAt(*probabilities, 0, 2 * v)))
                << x << " " << y;
            bool const corner = (x == 10 || x == 29) && (y == 10 || y == 29);
            if (!corner) {
                EXPECT_EQ(inside > 0.5f, insideSquare(x, y, 10, 20)) << x << " " << y;
            }
        }
}

TEST(ConvolutionalCRFAlgorithm, RefusesKernelsBeyondTheLimitBeforeAnyFrameIsProcessed) {
    struct Case {
        int size;
        int radius;
        int pixelType;
    } const cases[] = {{34, 15, Float}, {256, 5, UnsignedByte}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.size);
        Eigen::Vector3i const dims(c.size, c.size, c.size);
        auto image =
            makeSet(c.pixelType, dims, 1, Data::NoModality, [](int x, int, int, int) { return x % 7; });
        auto labels = labelMap(dims, 1, [](int, int, int, int) { return 0.0; });
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        RecordingProgress progress;
        crf.setProgress(&progress);
        Log::ScopedCapture capture;
        EXPECT_EQ(run(crf, settings({{"downsampling", 1}, {"radius", c.radius}, {"outputMode", 1}})),
                  nullptr);
        EXPECT_EQ(crf.status(), 2);
        EXPECT_EQ(
            capture.count("Configuration would create a kernel of size greater than 4Gb. Please increase "
                          "downsampling or reduce radius.",
                          Log::Error),
            1);
        EXPECT_TRUE(progress.opened.empty()) << "no frame, hence no kernel, was started";
        crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Labelmap);
        EXPECT_TRUE(crf.takeOutput().empty());
    }
}

// The per-class buffers are measured against what the process can have before they are allocated:
// a run is refused when they cannot fit, with a line for the user, and runs when they can.
TEST(ConvolutionalCRFAlgorithm, RefusesARunWhoseBuffersCannotFitBeforeAllocatingThem) {
    Eigen::Vector3i const dims(32, 24, 8);
    auto const image = floatImage(dims, 2, [](int x, int y, int, int) { return x + 2 * y; });
    // Labels 0 to 39: 40 classes.
    auto const labels = labelMap(dims, 2, [](int x, int y, int z, int) { return (x + y + z) % 40; });
    Properties const oneIteration = settings({{"showAdvancedControls", true}, {"maxNumIter", 1}});

    std::size_t taken = 0;  // what a run really takes
    {
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        Testing::AllocationProbe const probe;
        ASSERT_NE(run(crf, oneIteration), nullptr);
        taken = probe.peakBytes();
    }
    {
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        // The need covers the peak and stays within half as much again (see the test below).
        MemoryBudget::ScopedCap const limit(taken + taken / 2);
        EXPECT_NE(run(crf, oneIteration), nullptr);
        EXPECT_EQ(crf.status(), 0) << "a run within 1.5 times what it takes was refused";
    }
    {
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        MemoryBudget::ScopedCap const limit(taken / 2);
        Log::ScopedCapture log;
        Testing::AllocationProbe const probe;
        EXPECT_EQ(run(crf, oneIteration), nullptr);
        EXPECT_EQ(crf.status(), 2);
        EXPECT_EQ(log.count("The convolutional CRF needs", Log::Error), 1);
        EXPECT_EQ(log.count("the label map's largest value, 39, makes 40 classes", Log::Error), 1);
        EXPECT_LT(probe.peakBytes(), taken / 4) << "the refused run allocated its buffers first";
    }
}

TEST(ConvolutionalCRFAlgorithm, CancellingInTheSecondOfThreeFramesKeepsTheFirst) {
    auto image = floatImage({12, 10, 1}, 3, [](int x, int y, int, int f) { return x + y + f; });
    auto labels = labelMap({12, 10, 1}, 3, [](int x, int, int, int) { return x > 5; });
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    RecordingProgress progress;
    progress.cancelAtFrame = 1;
    crf.setProgress(&progress);
    auto probabilities = run(crf, settings({{"outputMode", 1}}));
    EXPECT_EQ(crf.status(), 1000);
    ASSERT_NE(probabilities, nullptr);
    EXPECT_EQ(probabilities->size(), 1);
    EXPECT_TRUE(progress.tasks().empty()) << "both tasks ended";

    progress.resetCancel();
    progress.cancelAtFrame = -1;
    auto all = run(crf, settings({{"outputMode", 1}}));
    EXPECT_EQ(crf.status(), 0);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->size(), 3);
    for (int f = 0; f < 3; ++f) EXPECT_TRUE(all->matrix(f).isApprox(image->matrix(f))) << f;
}

TEST(ConvolutionalCRFAlgorithm,
     TheKernelAndTheMessagesReportAsTheyGoAndACancelThereEndsTheRunAtTheIteration) {
    // A run on the window's thread lets the events through only at its reports. The kernel of a
    // frame and the messages of each iteration, long passes on a large volume, report their step
    // again as they go, at least every 2^22 of their values: here 32 x 32 x 16 coarse cells (no
    // downsampling) of 7^3 values each, about 5.6 million, hence twice that in products with the
    // one image channel or the two classes. A cancellation asked in the kernel is acted on at the
    // start of the first iteration, which then does not run; the frame is dropped.
    Eigen::Vector3i const dims(32, 32, 16);
    auto image = floatImage(dims, 1, [](int x, int y, int z, int) { return x + 2 * y + z; });
    auto labels = labelMap(dims, 1, [](int x, int, int, int) { return x > 16; });
    Properties const oneIteration = settings({{"downsampling", 1},
                                              {"radius", 3},
                                              {"showAdvancedControls", true},
                                              {"maxNumIter", 1},
                                              {"convergenceThreshold", 0.0f},
                                              {"outputMode", 1}});
    {
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        RecordingProgress progress;
        crf.setProgress(&progress);
        ASSERT_NE(run(crf, oneIteration), nullptr);
        EXPECT_EQ(crf.status(), 0);
        // The step of each phase set at its start, then again between the parts of its pass.
        EXPECT_GE(progress.reportsOf("Frame processing", 0), 1 + 2) << "the kernel reported not as it went";
        EXPECT_GE(progress.reportsOf("Inner Iteration", 0), 1 + 2)
            << "the messages reported not as they went";
    }
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    RecordingProgress progress;
    progress.cancelWhen = [&progress] { return progress.reportsOf("Frame processing", 0) == 2; };
    crf.setProgress(&progress);
    Log::ScopedCapture const log;
    std::unique_ptr<SharedImageSet> const probabilities = run(crf, oneIteration);
    EXPECT_EQ(crf.status(), 1000);
    ASSERT_TRUE(progress.wasCanceled()) << "the kernel reported not as it went";
    EXPECT_EQ(progress.reportsOf("Inner Iteration", 0), 1) << "the iteration ran after the cancellation";
    EXPECT_TRUE(!probabilities || probabilities->size() == 0) << "the cancelled frame was kept";
    EXPECT_TRUE(progress.tasks().empty()) << "both tasks ended";
    EXPECT_EQ(log.count("", Log::Error), 0);
}

TEST(ConvolutionalCRFAlgorithm, IterationsEndAtTheThresholdAtTheFixedPointOrAtTheirNumber) {
    // The step image reaches its fixed point (an iteration that changes no bit) in its fourth
    // iteration: with threshold 0 the run ends there, after fewer than 8; 2 iterations are all run.
    auto image = floatImage({12, 10, 1}, 1, [](int x, int, int, int) { return x > 5 ? 50 : 0; });
    auto labels = labelMap({12, 10, 1}, 1, [](int x, int, int, int) { return x > 5; });
    struct Case {
        int maxNumIter;
        float threshold;
        int iterations;  // -1: fewer than maxNumIter
    } const cases[] = {{8, 0.0f, 4}, {2, 0.0f, 2}, {8, 0.5f, -1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(testing::Message() << c.maxNumIter << " " << c.threshold);
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        RecordingProgress progress;
        crf.setProgress(&progress);
        Log::ScopedCapture capture;
        run(crf, settings({{"maxNumIter", c.maxNumIter}, {"convergenceThreshold", c.threshold}}));
        EXPECT_EQ(crf.status(), 0);
        int const ran = progress.lastIteration + 1;
        if (c.iterations >= 0)
            EXPECT_EQ(ran, c.iterations);
        else
            EXPECT_LT(ran, c.maxNumIter);
        EXPECT_EQ(capture.count("Converged in " + std::to_string(ran) + " iterations", Log::Debug),
                  ran < c.maxNumIter ? 1 : 0);
    }
}

TEST(ConvolutionalCRFAlgorithm, AHundredThousandIterationsWithoutThresholdEndAtTheFixedPoint) {
    // A 16 x 16 x 8 ball and its label map with a few wrong voxels, "maxNumIter" at its largest and
    // "convergenceThreshold" 0: the iterations end at the first that changes no probability, so the
    // result is that of the iterations before it, and of every number of iterations beyond.
    Eigen::Vector3i const dims(16, 16, 8);
    auto inBall = [](int x, int y, int z) {
        return (x - 8) * (x - 8) + (y - 8) * (y - 8) + 4 * (z - 4) * (z - 4) < 30;
    };
    auto image =
        floatImage(dims, 1, [&](int x, int y, int z, int) { return (inBall(x, y, z) ? 200.0 : 30.0) + x; });
    auto labels = labelMap(dims, 1, [&](int x, int y, int z, int) {
        return double(inBall(x, y, z) != ((x * 7 + y * 3 + z) % 23 == 0));
    });
    auto probabilitiesAfter = [&](int maxNumIter, int* ran) {
        ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
        RecordingProgress progress;
        crf.setProgress(&progress);
        auto result = run(crf, settings({{"showAdvancedControls", true},
                                         {"maxNumIter", maxNumIter},
                                         {"convergenceThreshold", 0.0f},
                                         {"outputMode", 1}}));
        EXPECT_EQ(crf.status(), 0);
        if (ran) *ran = progress.lastIteration + 1;
        std::vector<float> values;
        for (std::size_t e = 0; result && e < result->mem(0)->elementCount(); ++e)
            values.push_back(valueAt(*result, 0, e));
        return values;
    };
    int ran = 0;
    std::vector<float> const all = probabilitiesAfter(100000, &ran);
    ASSERT_EQ(all.size(), std::size_t(16 * 16 * 8 * 2));
    EXPECT_GE(ran, 2);
    EXPECT_LT(ran, 50);
    EXPECT_EQ(probabilitiesAfter(ran - 1, nullptr), all) << "the last iteration changed nothing";
    EXPECT_NE(probabilitiesAfter(ran - 2, nullptr), all) << "the one before did";
}

TEST(ConvolutionalCRFAlgorithm, LabelMapsGiveOneChannelPerLabelUpToTheLargest) {
    // Labels {0, 1, 3} in frame 0 and {0, 2} in frame 1: four classes in every frame.
    auto image = floatImage({6, 4, 1}, 2, [](int x, int, int, int) { return x; });
    auto labels = labelMap({6, 4, 1}, 2, [](int x, int, int, int f) {
        return f == 0 ? (x < 2 ? 0 : x < 4 ? 1 : 3) : (x < 3 ? 0 : 2);
    });
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    run(crf, settings({{"maxNumIter", 0}}));
    ASSERT_EQ(crf.status(), 0);
    auto const unary = crf.unaryScores();
    ASSERT_NE(unary, nullptr);
    ASSERT_EQ(unary->size(), 2);
    for (int f = 0; f < 2; ++f) EXPECT_EQ(unary->img(f)->channels(), 4);
    // Voxel (5, 0) of frame 0 has label 3, voxel (4, 0) of frame 1 label 2.
    std::vector<float> frame0, frame1;
    for (int c = 0; c < 4; ++c) {
        frame0.push_back(valueAt(*unary, 0, std::size_t(5 * 4 + c)));
        frame1.push_back(valueAt(*unary, 1, std::size_t(4 * 4 + c)));
    }
    EXPECT_EQ(frame0, (std::vector<float>{-1, -1, -1, 1}));
    EXPECT_EQ(frame1, (std::vector<float>{-1, -1, 1, -1}));
}

TEST(ConvolutionalCRFAlgorithm, UnaryScoresFollowTheKindOfLabelScores) {
    auto image = floatImage({5, 4, 1}, 1, [](int x, int, int, int) { return x; });
    struct Case {
        char const* name;
        std::unique_ptr<SharedImageSet> scores;
        Properties settings;
        std::vector<float> firstVoxel;  // the unary scores of voxel (0, 0)
    };
    std::vector<Case> cases;
    cases.push_back({"all-zero label map",
                     labelMap({5, 4, 1}, 1, [](int, int, int, int) { return 0.0; }),
                     Properties(),
                     {1}});
    cases.push_back(
        {"unsigned 8-bit image without modality",
         makeSet(UnsignedByte, {5, 4, 1}, 1, Data::NoModality, [](int, int, int, int) { return 2.0; }),
         Properties(),
         {-1, -1, 1}});
    cases.push_back({"probability",
                     makeSet(Float, {5, 4, 1}, 1, 0, [](int, int, int, int) { return 0.8; }),
                     Properties(),
                     {0.2f, 0.8f}});
    cases.push_back({"three score channels",
                     makeSet(
                         Float, {5, 4, 1}, 1, 0, [](int, int, int, int) { return -0.5; }, 3),
                     Properties(),
                     {-0.5f, 0.5f, 1.5f}});
    cases.push_back({"own label scores",
                     labelMap({5, 4, 1}, 1, [](int, int, int, int) { return 1.0; }),
                     settings({{"positiveLabelScore", 2.0f}, {"negativeLabelScore", 0.0f}}),
                     {0, 2}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvolutionalCRFAlgorithm crf(image.get(), c.scores.get());
        c.settings.setParam("maxNumIter", 0);
        run(crf, c.settings);
        ASSERT_EQ(crf.status(), 0);
        auto const unary = crf.unaryScores();
        ASSERT_EQ(unary->img(0)->channels(), int(c.firstVoxel.size()));
        for (std::size_t ch = 0; ch < c.firstVoxel.size(); ++ch)
            EXPECT_NEAR(valueAt(*unary, 0, ch), c.firstVoxel[ch], 1e-6f);
        EXPECT_EQ(unary->img(0)->dimensions(), Eigen::Vector3i(5, 4, 1));
    }
}

TEST(ConvolutionalCRFAlgorithm, ScoresOnAnotherSpacingAreResampledOntoTheImage) {
    // The image: 16 x 12 pixels of 0.5 x 0.75 mm. The labels cover the same extent with 8 x 6 pixels
    // of 1 x 1.5 mm: label 1 in the right half.
    auto image = floatImage({16, 12, 1}, 1, [](int x, int, int, int) { return x; });
    auto labels = makeSet(UnsignedByte, {8, 6, 1}, 1, Data::LABEL,
                          [](int x, int, int, int) { return x >= 4; }, 1, {1.0, 1.5, 1.25});
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    run(crf, settings({{"maxNumIter", 0}}));
    ASSERT_EQ(crf.status(), 0);
    auto const unary = crf.unaryScores();
    Image const* frame = unary->img(0);
    EXPECT_EQ(frame->dimensions(), Eigen::Vector3i(16, 12, 1));
    EXPECT_TRUE(frame->spacing().isApprox(image->img(0)->spacing()));
    EXPECT_EQ(frame->channels(), 2);
    // Far from the border between the halves the scores are those of the labels.
    EXPECT_NEAR(valueAt(*unary, 0, std::size_t((5 * 16 + 2) * 2 + 1)), -1.0f, 1e-5f);
    EXPECT_NEAR(valueAt(*unary, 0, std::size_t((5 * 16 + 13) * 2 + 1)), 1.0f, 1e-5f);
    EXPECT_TRUE(unary->components().getAll().empty()) << "the reference to the working image is not kept";
}

TEST(ConvolutionalCRFAlgorithm, RefusesLabelScoresItCannotUse) {
    auto image = floatImage({5, 4, 1}, 1, [](int x, int, int, int) { return x; });
    auto one = [](int, int, int, int) { return 1.0; };
    struct Case {
        char const* name;
        std::unique_ptr<SharedImageSet> scores;
        char const* message;
    };
    std::vector<Case> cases;
    cases.push_back({"label map with two channels", makeSet(UnsignedByte, {5, 4, 1}, 1, Data::LABEL, one, 2),
                     "labelScores appears to be a labelmap but has more than one channel"});
    cases.push_back({"16-bit label map", makeSet(UnsignedShort, {5, 4, 1}, 1, Data::LABEL, one),
                     "label maps must be unsigned 8-bit"});
    cases.push_back(
        {"double probability", makeSet(Double, {5, 4, 1}, 1, 0, one), "scores must be 32-bit float"});
    cases.push_back(
        {"16-bit scores", makeSet(Short, {5, 4, 1}, 1, 0, one, 3), "scores must be 32-bit float"});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvolutionalCRFAlgorithm crf(image.get(), c.scores.get());
        Log::ScopedCapture capture;
        EXPECT_EQ(run(crf), nullptr);
        EXPECT_EQ(crf.status(), 2);
        EXPECT_EQ(capture.count(c.message, Log::Error), 1);
    }
    // A frame count that differs after setInput.
    auto twoFrames = labelMap({5, 4, 1}, 2, one);
    ConvolutionalCRFAlgorithm crf(image.get(), image.get());
    crf.setInput(image.get(), twoFrames.get());
    Log::ScopedCapture capture;
    EXPECT_EQ(run(crf), nullptr);
    EXPECT_EQ(crf.status(), 2);
    EXPECT_EQ(capture.count("The label scores hold 2 frames for 1 image frames", Log::Error), 1);
}

TEST(ConvolutionalCRFAlgorithm, TakesEachOutputOnceAndKeepsTheOtherOne) {
    auto image = floatImage({8, 6, 1}, 1, [](int x, int, int, int) { return x; });
    auto labels = labelMap({8, 6, 1}, 1, [](int x, int, int, int) { return x > 3; });
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    auto first = run(crf);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->img(0)->pixelType(), UnsignedByte);
    EXPECT_TRUE(crf.takeOutput().empty()) << "taken already";
    crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Probability);
    EXPECT_TRUE(crf.takeOutput().empty()) << "a label-map run leaves no probabilities";

    // A probability run leaves an earlier label map that was not taken.
    crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Labelmap);
    crf.compute();
    crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Probability);
    crf.compute();
    ASSERT_EQ(crf.status(), 0);
    EXPECT_EQ(crf.takeOutput().extractFirstImage(0, 0)->img(0)->pixelType(), Float);
    crf.outputMode.setValue(ConvolutionalCRFAlgorithm::Labelmap);
    auto earlier = crf.takeOutput().extractFirstImage(0, 0);
    ASSERT_NE(earlier, nullptr);
    EXPECT_EQ(earlier->img(0)->pixelType(), UnsignedByte);
}

TEST(ConvolutionalCRFAlgorithm, LeavesItsInputsUnchanged) {
    auto image =
        makeSet(Short, {8, 6, 2}, 2, Data::CT, [](int x, int y, int z, int f) { return x * y - z + f; });
    auto labels = labelMap({8, 6, 2}, 2, [](int x, int, int, int) { return x > 3; });
    auto imageBefore = image->clone();
    auto labelsBefore = labels->clone();
    ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
    ASSERT_NE(run(crf), nullptr);
    for (int f = 0; f < 2; ++f)
        for (std::size_t e = 0; e < 96; ++e) {
            EXPECT_EQ(image->mem(f)->element(e), imageBefore->mem(f)->element(e));
            EXPECT_EQ(labels->mem(f)->element(e), labelsBefore->mem(f)->element(e));
        }
    EXPECT_EQ(image->img(0)->pixelType(), Short);
}

namespace {

/// A run compared with the plain mean field: its image, and either a label map of two classes
/// (`labels`) or `scoreChannels` channels of scores (`scores`, channel c holding its value plus c).
struct PlainCase {
    char const* name;
    Eigen::Vector3i dims;
    VoxelValue image;
    VoxelValue labels;
    VoxelValue scores;
    int scoreChannels = 0;
    PlainSettings settings;
    std::string compatibilityText;
    std::vector<std::tuple<int, int, double>> compatibility;
};

/// Runs the algorithm on the case's single frame for its probabilities, each of which must be the
/// plain mean field's within 2e-5, after as many iterations; `progress` records the run.
void expectThePlainMeanField(PlainCase c, RecordingProgress& progress) {
    SCOPED_TRACE(c.name);
    Eigen::Vector3i const& dims = c.dims;
    bool const labels = bool(c.labels);
    int const W = dims.x(), H = dims.y(), S = dims.z(), C = labels ? 2 : c.scoreChannels;
    auto image = floatImage(dims, 1, c.image);
    auto scores =
        labels ? labelMap(dims, 1, c.labels) : makeSet(Float, dims, 1, Data::NoModality, c.scores, C);

    // The expected values: the z-score of the image and the unary scores, then the plain inference.
    std::vector<double> normalised, unary;
    for (int z = 0; z < S; ++z)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                normalised.push_back(c.image(x, y, z, 0));
                for (int ch = 0; ch < C; ++ch)
                    unary.push_back(labels ? (ch == int(c.labels(x, y, z, 0)) ? 1.0 : -1.0)
                                           : c.scores(x, y, z, 0) + ch);
            }
    double mean = 0, squares = 0;
    for (double v : normalised) mean += v / double(normalised.size());
    for (double v : normalised) squares += (v - mean) * (v - mean);
    double const deviation = std::sqrt(squares / double(normalised.size()));
    for (double& v : normalised) v = (v - mean) / deviation;
    c.settings.compatibility = compatibilities(C, c.compatibility);
    PlainResult const expected = plainMeanField(normalised, unary, W, H, S, C, c.settings);
    EXPECT_GT(expected.closestOverlap, 1e-4)
        << "no overlap so near the limit that float could decide otherwise";
    if (c.settings.convergenceThreshold > 0) {
        // Some voxel's overlap lies between 0.9 and 0.95 where the iterations end.
        PlainSettings lowerLimit = c.settings;
        lowerLimit.overlapLimit = 0.9;
        EXPECT_NE(plainMeanField(normalised, unary, W, H, S, C, lowerLimit).iterations, expected.iterations);
    }

    ConvolutionalCRFAlgorithm crf(image.get(), scores.get());
    crf.setProgress(&progress);
    auto probabilities = run(crf, settings({{"radius", c.settings.radius},
                                            {"downsampling", c.settings.downsampling},
                                            {"adaptiveness", float(c.settings.adaptiveness)},
                                            {"smoothWeight", float(c.settings.smoothWeight)},
                                            {"appearanceSigma", float(c.settings.appearanceSigma)},
                                            {"smoothnessSigma", float(c.settings.smoothnessSigma)},
                                            {"maxNumIter", c.settings.maxNumIter},
                                            {"convergenceThreshold", float(c.settings.convergenceThreshold)},
                                            {"labelCompatibilites", c.compatibilityText},
                                            {"outputMode", 1}}));
    ASSERT_EQ(crf.status(), 0);
    ASSERT_NE(probabilities, nullptr);
    ASSERT_EQ(probabilities->img(0)->channels(), C);
    EXPECT_EQ(progress.lastIteration + 1, expected.iterations);
    std::size_t differing = 0;
    for (std::size_t e = 0; e < expected.probabilities.size(); ++e)
        if (std::abs(valueAt(*probabilities, 0, e) - expected.probabilities[e]) > 2e-5 && ++differing <= 10)
            ADD_FAILURE() << "probability " << e << ": " << valueAt(*probabilities, 0, e) << ", expected "
                          << expected.probabilities[e];
    EXPECT_EQ(differing, 0u) << "of " << expected.probabilities.size() << " probabilities";
}

}  // namespace

TEST(ConvolutionalCRFAlgorithm, ProbabilitiesAreThoseOfThePlainMeanField) {
    // Small frames on a coarse grid of factor 2 and a window of radius 2, so that the padding, the
    // clamped neighbours, the spatial scale and the interpolation all take part; the volume's
    // features change from slice to slice, so that the slice of the appearance reference matters.
    VoxelValue const planeImage = [](int x, int y, int, int) {
        return (x >= 4 ? 3.0 : 0.0) + 0.4 * ((x * 5 + y * 3) % 4);
    };
    VoxelValue const planeLabels = [](int x, int y, int, int) {
        return double(((x >= 4) != (x == 6 && y == 3)) != (x == 1 && y == 5));
    };
    VoxelValue const volumeImage = [](int x, int y, int z, int) {
        return 1.5 * z + (x > 3 ? 2.0 : 0.0) + 0.3 * ((x + 2 * y + 3 * z) % 5);
    };
    VoxelValue const volumeScores = [](int x, int y, int z, int) {
        return 0.25 * ((x * 3 + y * 5 + z * 7) % 6) - 0.6 * (x > 3);
    };
    PlainSettings plane;
    plane.smoothWeight = 0.05;
    plane.adaptiveness = 0.1;
    plane.appearanceSigma = 0.5;
    plane.smoothnessSigma = 0.8;
    PlainSettings once = plane, several = plane, converging = plane;
    once.maxNumIter = 1;
    several.maxNumIter = 4;
    converging.maxNumIter = 6;
    converging.convergenceThreshold = 1.0;
    // A window of 125 cells gathers five times the messages of one of 25: weaker weights keep the
    // volume's probabilities from saturating.
    PlainSettings volume = plane;
    volume.smoothWeight = 0.01;
    volume.adaptiveness = 0.02;
    PlainSettings volumeOnce = volume, volumeSeveral = volume, volumeConverging = volume;
    volumeOnce.maxNumIter = 1;
    volumeSeveral.maxNumIter = 3;
    // Somewhat stronger weights move every voxel of the volume in the first iteration, by overlaps
    // between 0.9 and 0.95, and none in the second: the iterations end after the second.
    volumeConverging.smoothWeight = 0.02;
    volumeConverging.adaptiveness = 0.05;
    volumeConverging.maxNumIter = 8;
    volumeConverging.convergenceThreshold = 1.0;
    Eigen::Vector3i const planeDims(9, 7, 1), volumeDims(8, 6, 5);
    std::vector<PlainCase> const cases = {
        {"image, one iteration", planeDims, planeImage, planeLabels, {}, 0, once, "", {}},
        {"image, four iterations", planeDims, planeImage, planeLabels, {}, 0, several, "", {}},
        {"image, until converged", planeDims, planeImage, planeLabels, {}, 0, converging, "", {}},
        {"volume, one iteration",
         volumeDims,
         volumeImage,
         {},
         volumeScores,
         3,
         volumeOnce,
         "0,2,0.3",
         {{0, 2, 0.3}}},
        {"volume, three iterations",
         volumeDims,
         volumeImage,
         {},
         volumeScores,
         3,
         volumeSeveral,
         "0,2,0.3",
         {{0, 2, 0.3}}},
        {"volume, until converged",
         volumeDims,
         volumeImage,
         {},
         volumeScores,
         3,
         volumeConverging,
         "0,2,0.3",
         {{0, 2, 0.3}}},
    };
    for (PlainCase const& c : cases) {
        RecordingProgress progress;
        expectThePlainMeanField(c, progress);
    }
}

TEST(ConvolutionalCRFAlgorithm, PassesInSeveralPartsGiveThePlainMeanFieldsProbabilities) {
    // The kernel and the messages of a large volume are computed in parts of whole rows, with a
    // report between two parts: every row of each pass is computed once, whatever part it falls
    // in. 32 x 32 x 16 cells (no downsampling) and a window of 7^3 make both passes about 11 million
    // values, three parts each; weak weights keep the window's many messages from saturating the
    // probabilities.
    PlainCase parts;
    parts.name = "a volume of three parts per pass";
    parts.dims = {32, 32, 16};
    parts.image = [](int x, int y, int z, int) {
        return (x > 15 ? 2.0 : 0.0) + 0.3 * ((x + 2 * y + 3 * z) % 5) + 0.1 * z;
    };
    parts.labels = [](int x, int y, int z, int) {
        return double((x > 15) != ((x * 7 + y * 3 + z) % 23 == 0));
    };
    parts.settings.radius = 3;
    parts.settings.downsampling = 1;
    parts.settings.smoothWeight = 0.002;
    parts.settings.adaptiveness = 0.004;
    parts.settings.appearanceSigma = 0.5;
    parts.settings.smoothnessSigma = 0.8;
    parts.settings.maxNumIter = 2;
    RecordingProgress progress;
    expectThePlainMeanField(parts, progress);
    // The step of each phase set at its start, then again between two parts of its pass.
    EXPECT_GE(progress.reportsOf("Frame processing", 0), 1 + 2) << "the kernel's pass was not in three parts";
    EXPECT_GE(progress.reportsOf("Inner Iteration", 0), 1 + 2) << "the messages' pass was not in three parts";
}

// The need a run states covers what it takes at its peak, and is not far above it (at most half as
// much again), on two sizes each of runs whose per-class buffers and whose kernel (one weight per
// voxel and window offset, in bytes) make most of it: the run is refused under a limit just below its
// peak, not under one of 1.5 times the peak. The normalised copy of the image, made before the
// check, is held when the need is stated and does not count against it.
TEST(ConvolutionalCRFAlgorithm, StatedNeedCoversThePeakAndIsNotFarAboveIt) {
    struct Case {
        char const* name;
        Eigen::Vector3i dims;
        int classes, radius, downsampling;
    };
    Case const cases[] = {{"classes", {32, 24, 8}, 40, 2, 2},
                          {"classes, larger", {64, 48, 16}, 40, 2, 2},
                          {"kernel", {24, 24, 12}, 2, 3, 1},
                          {"kernel, larger", {32, 32, 16}, 2, 3, 1}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const image = floatImage(c.dims, 1, [](int x, int y, int, int) { return x + 2 * y; });
        auto const labels =
            labelMap(c.dims, 1, [&](int x, int y, int z, int) { return (x + y + z) % c.classes; });
        Properties const oneIteration = settings({{"showAdvancedControls", true},
                                                  {"maxNumIter", 1},
                                                  {"radius", c.radius},
                                                  {"downsampling", c.downsampling}});
        std::size_t peak = 0;
        {
            ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
            Testing::AllocationProbe const probe;
            ASSERT_NE(run(crf, oneIteration), nullptr);
            peak = probe.peakBytes();
        }
        auto refused = [&](std::uint64_t limit) {
            ConvolutionalCRFAlgorithm crf(image.get(), labels.get());
            MemoryBudget::ScopedCap const cap(limit);
            Log::ScopedCapture log;
            run(crf, oneIteration);
            return crf.status() == 2;
        };
        std::uint64_t const copy = std::uint64_t(c.dims.prod()) * sizeof(float);
        EXPECT_TRUE(refused(peak - copy - 1)) << "the stated need is below the peak " << peak;
        EXPECT_FALSE(refused(peak + peak / 2)) << "the stated need is more than 1.5 times the peak " << peak;
    }
}
