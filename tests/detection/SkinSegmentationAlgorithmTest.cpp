#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detection/SkinSegmentationAlgorithm.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/PointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"
#include "host/testing/ThreadRoomLimit.h"
#include "tests/detection/SkinPhantom.h"
#include "tests/detection/SkinSegmentationRun.h"

using namespace Kalvenor;
using namespace Kalvenor::SkinTesting;

namespace {

/// A torso cut by the scan: a slab of tissue across the whole volume in x and z (rows 8 to 31 of 40),
/// air above and below, with five air cavities of radius 5 voxels.
struct Torso {
    enum Cavity { Enclosed, FirstSlice, LastSlice, FirstColumn, OpenToAir, CavityCount };
    static Eigen::Vector3d centreOf(Cavity cavity) {
        Eigen::Vector3d const centres[] = {
            {24, 20, 15}, {12, 20, 0}, {36, 20, 29}, {0, 20, 15}, {36, 20, 12}};
        return centres[cavity];
    }
    static bool inSlab(Eigen::Vector3d const& v) { return v.y() >= 8 && v.y() <= 31; }
    static bool inCavity(Cavity cavity, Eigen::Vector3d const& v) {
        bool const ball = inBall(v, centreOf(cavity), 5.0);
        // A channel of 9 x 9 voxels, wider than the default closing, from the cavity to the air at
        // low y.
        bool const channel =
            cavity == OpenToAir && std::abs(v.x() - 36) <= 4 && std::abs(v.z() - 12) <= 4 && v.y() <= 20;
        return ball || channel;
    }
    static bool inAnyCavity(Eigen::Vector3d const& v) {
        for (int c = 0; c < CavityCount; ++c)
            if (inCavity(Cavity(c), v)) return true;
        return false;
    }

    explicit Torso(Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity()) {
        VolumeOptions options;
        options.matrix = matrix;
        image = makeBody(options, [](Eigen::Vector3d const& v) { return inSlab(v) && !inAnyCavity(v); });
    }
    std::unique_ptr<SharedImageSet> image;
};

/// A world-to-image matrix under which world z runs along image x (column 2 largest in row 0), with
/// a small tilt and a translation.
Eigen::Matrix4d zAlongImageX() {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    Eigen::Matrix3d turn;
    turn << 0, 0, 1, 0, 1, 0, -1, 0, 0;
    matrix.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.1, Eigen::Vector3d(1, 1, 0).normalized()).toRotationMatrix() * turn;
    matrix.topRightCorner<3, 1>() = Eigen::Vector3d(12.0, -7.5, 30.0);
    return matrix;
}

/// World z halfway between image x and image z: the two axes tie, and the lower one (x) is exempt.
Eigen::Matrix4d zBetweenImageXAndZ() {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    double const s = std::sqrt(0.5);
    matrix.topLeftCorner<3, 3>() << s, 0, s, 0, 1, 0, -s, 0, s;
    matrix.topRightCorner<3, 1>() = Eigen::Vector3d(12.0, -7.5, 30.0);
    return matrix;
}

Eigen::Matrix4d tilted() {
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    matrix.topLeftCorner<3, 3>() =
        Eigen::AngleAxisd(0.2, Eigen::Vector3d(1, 2, 0).normalized()).toRotationMatrix();
    matrix.topRightCorner<3, 1>() = Eigen::Vector3d(-4.0, 9.0, 2.5);
    return matrix;
}

}  // namespace

TEST(SkinSegmentationAlgorithm, FillsCavitiesEnclosedApartFromTheExemptAxis) {
    // The exempt axis is the image axis along world z: z for an axis-aligned volume, x when world z
    // runs along image x. Padding must keep that axis (the padded copy keeps the input's pose).
    struct Case {
        char const* name;
        Eigen::Matrix4d matrix;
        bool padding;
        bool filled[Torso::CavityCount];
    } const cases[] = {
        {"axis-aligned", Eigen::Matrix4d::Identity(), false, {true, true, true, false, false}},
        {"axis-aligned, padded", Eigen::Matrix4d::Identity(), true, {true, true, true, false, false}},
        {"world z along image x", zAlongImageX(), false, {true, false, false, true, false}},
        {"world z along image x, padded", zAlongImageX(), true, {true, false, false, true, false}},
        {"world z between image x and z", zBetweenImageXAndZ(), false, {true, false, false, true, false}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Torso const torso(c.matrix);
        SkinRun const run = segment(*torso.image, [&](SkinSegmentationAlgorithm& a) {
            a.closingKernelSize.setValue(0);
            a.padding.setValue(c.padding);
        });
        ASSERT_EQ(run.status, 0);
        ASSERT_NE(run.labels, nullptr);
        EXPECT_EQ(run.labels->img(-1)->descriptor().dimensions(), Eigen::Vector3i(48, 40, 30));
        EXPECT_TRUE(run.labels->img(-1)->descriptor().spacing.isApprox(Eigen::Vector3d(0.8, 0.9, 1.5)));
        EXPECT_TRUE(run.labels->matrix().isApprox(c.matrix));
        EXPECT_EQ(mismatches(*run.labels,
                             [&](Eigen::Vector3d const& v) {
                                 if (!Torso::inSlab(v)) return false;
                                 for (int cavity = 0; cavity < Torso::CavityCount; ++cavity)
                                     if (Torso::inCavity(Torso::Cavity(cavity), v)) return c.filled[cavity];
                                 return true;
                             }),
                  0);
    }
}

TEST(SkinSegmentationAlgorithm, TheDefaultClosingKeepsCavitiesWiderThanItself) {
    Torso const torso;
    SkinRun const run = segment(*torso.image);
    ASSERT_EQ(run.status, 0);
    bool const filled[] = {true, true, true, false, false};
    for (int cavity = 0; cavity < Torso::CavityCount; ++cavity) {
        Eigen::Vector3i const centre = Torso::centreOf(Torso::Cavity(cavity)).cast<int>();
        EXPECT_EQ(labelAt(*run.labels, centre), filled[cavity] ? 1 : 0) << cavity;
    }
    EXPECT_EQ(labelAt(*run.labels, {20, 2, 10}), 0) << "air above the body";
    EXPECT_EQ(labelAt(*run.labels, {20, 36, 10}), 0) << "air below the body";
}

TEST(SkinSegmentationAlgorithm, ThresholdFollowsTheModalityUnlessSet) {
    // A 10 x 10 x 10 volume: the body fills x < 5 (500 voxels) and an arm of 10 voxels (x 5..9, y 0..1,
    // z 0) touches it; the rest is background. The arm joins the body when it is above the threshold.
    // MR of 8 or 16 bits: body 90, arm p, air 0 give the mean 45 + p / 100 and the threshold two thirds
    // of it, 30 + p / 150: 30.2 for p = 30 (left out), 30.21 for p = 31 (kept).
    struct Case {
        char const* name;
        int pixelType;
        int modality;
        double shift, scale;
        double air, body, arm;  // stored values
        std::optional<double> threshold;
        bool armKept;
    } const cases[] = {
        {"CT at -400 whatever the data: -399", Float, Data::CT, 0, 1, -1000, 40, -399, {}, true},
        {"CT at -400 whatever the data: -401", Float, Data::CT, 0, 1, -1000, 40, -401, {}, false},
        {"CT in stored units shifted by 1024: -399",
         UnsignedShort,
         Data::CT,
         1024,
         1,
         24,
         1064,
         625,
         {},
         true},
        {"CT in stored units shifted by 1024: -401",
         UnsignedShort,
         Data::CT,
         1024,
         1,
         24,
         1064,
         623,
         {},
         false},
        {"CT with a set threshold", Float, Data::CT, 0, 1, -1000, 40, -10, 0.0, false},
        {"MR 16 bits, p = 31", UnsignedShort, Data::MR, 0, 1, 0, 90, 31, {}, true},
        {"MR 16 bits, p = 30", UnsignedShort, Data::MR, 0, 1, 0, 90, 30, {}, false},
        {"MR 8 bits, p = 31", UnsignedByte, Data::MR, 0, 1, 0, 90, 31, {}, true},
        {"MR 8 bits, p = 30", UnsignedByte, Data::MR, 0, 1, 0, 90, 30, {}, false},
        {"MR 16 bits with scale and shift, p = 31", UnsignedShort, Data::MR, 100, 2, 0, 90, 31, {}, true},
        {"MR 16 bits with scale and shift, p = 30", UnsignedShort, Data::MR, 100, 2, 0, 90, 30, {}, false},
        // Float MR: the stored value 20, that is 20 / 2 - 5 = 5 in original units.
        {"MR float at stored 20: 21", Float, Data::MR, 5, 2, 0, 100, 21, {}, true},
        {"MR float at stored 20: 19", Float, Data::MR, 5, 2, 0, 100, 19, {}, false},
        {"MR with a set threshold: 51", UnsignedShort, Data::MR, 0, 1, 0, 90, 51, 50.0, true},
        {"MR with a set threshold: 49", UnsignedShort, Data::MR, 0, 1, 0, 90, 49, 50.0, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        VolumeOptions options;
        options.dims = {10, 10, 10};
        options.pixelType = c.pixelType;
        options.modality = c.modality;
        options.shift = c.shift;
        options.scale = c.scale;
        options.background = c.air / c.scale - c.shift;
        auto image = makeVolume(options);
        auto original = [&](double stored) { return stored / c.scale - c.shift; };
        paint(
            *image, [](Eigen::Vector3d const& v) { return v.x() < 5; }, original(c.body));
        paint(
            *image, [](Eigen::Vector3d const& v) { return v.x() >= 5 && v.y() <= 1 && v.z() == 0; },
            original(c.arm));
        SkinRun const run = segment(*image, [&](SkinSegmentationAlgorithm& a) {
            a.closingKernelSize.setValue(0);
            a.threshold.setValue(c.threshold);
        });
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(mismatches(*run.labels,
                             [&](Eigen::Vector3d const& v) {
                                 return v.x() < 5 || (c.armKept && v.y() <= 1 && v.z() == 0);
                             }),
                  0);
    }
}

TEST(SkinSegmentationAlgorithm, PaddingASingleSliceCropsBackToTheInputWithItsPose) {
    // A 2D CT image: a disc of tissue with a hole, which is enclosed in x and y and filled. Padding
    // with zeros adds air when the stored 0 is air (Hounsfield units shifted by 1024).
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        VolumeOptions options;
        options.dims = {20, 16, 1};
        options.matrix = tilted();
        if (mode == 0) {
            options.pixelType = UnsignedShort;
            options.shift = 1024.0;
        }
        auto const disc = ball({9.5, 7.5, 0}, 6.0);
        auto image = makeBody(options, disc);
        paint(*image, ball({9.5, 7.5, 0}, 2.5), kAirHu);
        SkinRun const run = segment(*image, [&](SkinSegmentationAlgorithm& a) {
            a.padding.setValue(true);
            a.paddingSize.setValue(3);
            a.paddingMode.setValue(ImageProcessing::PaddingMode(mode));
            a.closingKernelSize.setValue(0);
        });
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.labels->size(), 1);
        EXPECT_EQ(run.labels->img(-1)->descriptor().dimensions(), Eigen::Vector3i(20, 16, 1));
        EXPECT_TRUE(run.labels->img(-1)->descriptor().spacing.isApprox(options.spacing));
        EXPECT_TRUE(run.labels->matrix().isApprox(options.matrix));
        EXPECT_EQ(run.labels->modality(), Data::LABEL);
        EXPECT_EQ(mismatches(*run.labels, disc), 0);
    }
}

TEST(SkinSegmentationAlgorithm, ASeriesIsSegmentedOnItsFocusedFrameAndCroppedToIt) {
    // Frame 1, the focused one, is smaller and placed elsewhere than frame 0; the one label frame
    // takes its size and pose.
    VolumeOptions first;
    first.dims = {24, 20, 12};
    VolumeOptions second = first;
    second.dims = {18, 16, 10};
    second.matrix = tilted();
    auto series = makeVolume(first);
    std::unique_ptr<MemImage> frame = makeFrame(second);
    auto const body = ellipsoid({8.5, 7.5, 4.5}, {6, 5, 3});
    paint(*frame, body, kBodyHu);
    series->add(std::shared_ptr<Image>(std::move(frame)), second.matrix);
    series->setFocus(1);

    for (bool padding : {false, true}) {
        SCOPED_TRACE(padding);
        SkinRun const run = segment(*series, [&](SkinSegmentationAlgorithm& a) {
            a.padding.setValue(padding);
            a.closingKernelSize.setValue(0);
        });
        ASSERT_EQ(run.status, 0);
        ASSERT_EQ(run.labels->size(), 1);
        EXPECT_EQ(run.labels->img(-1)->descriptor().dimensions(), second.dims);
        EXPECT_TRUE(run.labels->matrix().isApprox(second.matrix));
        EXPECT_EQ(mismatches(*run.labels, body), 0);
    }
}

TEST(SkinSegmentationAlgorithm, WithoutResamplingThereIsNoMatting) {
    // A body whose edge fades over three voxels: image matting would move the boundary, the plain
    // threshold keeps it where the intensity crosses -400. A spacing finer than the image's, or one
    // so coarse that it would leave no voxel (1e308, whose voxel reaches so far that the resampling's
    // index arithmetic overflows), is refused by the resampler and skipped silently, like no spacing
    // at all.
    Torso torso;
    paint(
        *torso.image, [](Eigen::Vector3d const& v) { return v.y() >= 5 && v.y() <= 7; }, -700.0);
    paint(
        *torso.image, [](Eigen::Vector3d const& v) { return v.y() >= 32 && v.y() <= 34; }, -100.0);
    for (double spacing : {0.0, 0.1, 1e308}) {
        SCOPED_TRACE(spacing);
        Log::ScopedCapture capture;
        SkinRun const run = segment(*torso.image, [&](SkinSegmentationAlgorithm& a) {
            a.resampleSpacing.setValue(spacing);
            a.mattingKernelSize.setValue(11);
            a.closingKernelSize.setValue(0);
        });
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(mismatches(*run.labels,
                             [](Eigen::Vector3d const& v) {
                                 return v.y() >= 8 && v.y() <= 34 &&
                                        (!Torso::inAnyCavity(v) || Torso::inCavity(Torso::Enclosed, v) ||
                                         Torso::inCavity(Torso::FirstSlice, v) ||
                                         Torso::inCavity(Torso::LastSlice, v));
                             }),
                  0);
        EXPECT_EQ(capture.count("", Log::Warning) + capture.count("", Log::Error), 0);
    }
}

TEST(SkinSegmentationAlgorithm, ResamplingWorksCoarserAndReturnsToTheInputGrid) {
    // With padding the coarse grid is resampled back onto the unpadded input, whose pose the padded
    // copy shares, and the crop that follows keeps it.
    Torso const torso(tilted());
    for (auto [matting, padding] : {std::pair{0, false}, std::pair{11, false}, std::pair{11, true}}) {
        SCOPED_TRACE(testing::Message() << "matting " << matting << ", padding " << padding);
        SkinRun const run = segment(*torso.image, [&](SkinSegmentationAlgorithm& a) {
            a.resampleSpacing.setValue(1.6);
            a.mattingKernelSize.setValue(matting);
            a.padding.setValue(padding);
        });
        ASSERT_EQ(run.status, 0);
        ASSERT_NE(run.labels, nullptr);
        EXPECT_EQ(run.labels->img(-1)->descriptor().dimensions(), Eigen::Vector3i(48, 40, 30));
        EXPECT_TRUE(run.labels->matrix().isApprox(tilted()));
        // The coarse grid has about half the resolution in x and y: one outline of the slab may move by
        // a row, and the cavity walls by a voxel.
        int const wrong = mismatches(*run.labels, [](Eigen::Vector3d const& v) {
            return Torso::inSlab(v) && !Torso::inCavity(Torso::FirstColumn, v) &&
                   !Torso::inCavity(Torso::OpenToAir, v);
        });
        EXPECT_LT(wrong, 48 * 30 + 300);
        EXPECT_EQ(labelAt(*run.labels, Torso::centreOf(Torso::Enclosed).cast<int>()), 1);
        EXPECT_EQ(labelAt(*run.labels, {20, 2, 10}), 0);
    }
}

TEST(SkinSegmentationAlgorithm, SkinLabelIsNamedAndTheOutputHandedOverOnce) {
    Torso const torso;
    SkinSegmentationAlgorithm algorithm(*torso.image);
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), 0);
    OwningDataList output = algorithm.takeOutput();
    ASSERT_EQ(output.size(), 1) << "without the sub-voxel refinement only the label map";
    std::unique_ptr<SharedImageSet> const labels = output.extractFirstImage(0, 0);
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    auto const config = labels->components().getOrCreate<LabelDataComponent>().labelConfig(1);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->name, "Skin");
    EXPECT_TRUE(config->color.isApprox(Eigen::Vector4d(1.0, 0.7, 0.5, 1.0)));
    EXPECT_EQ(algorithm.takeOutput().size(), 0) << "the slots are empty after the first hand-over";

    // A second run replaces the label map from the start.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 0);
    EXPECT_EQ(algorithm.takeOutput().size(), 1);
}

TEST(SkinSegmentationAlgorithm, ParametersAreTheNineKeysInOrderWithoutADefaultThreshold) {
    Torso const torso;
    SkinSegmentationAlgorithm algorithm(*torso.image);
    Properties properties;
    algorithm.configuration(&properties);
    std::vector<std::string> keys;
    for (auto const& param : properties.params()) keys.push_back(param.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"threshold", "resampleSpacing", "padding", "paddingSize",
                                              "paddingMode", "closingKernelSize", "mattingKernelSize",
                                              "applySubvoxelRefinement", "subvoxelRefinementContrast"}));
    std::optional<double> threshold = 5.0, thresholdDefault;
    ASSERT_TRUE(properties.param("threshold", threshold));
    EXPECT_EQ(threshold, std::nullopt);
    EXPECT_FALSE(properties.paramDefault("threshold", thresholdDefault));
    int mode = -1, modeDefault = -1;
    ASSERT_TRUE(properties.param("paddingMode", mode));
    ASSERT_TRUE(properties.paramDefault("paddingMode", modeDefault));
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(modeDefault, 2);
    double contrast = 0.0;
    ASSERT_TRUE(properties.param("subvoxelRefinementContrast", contrast));
    EXPECT_EQ(contrast, 0.1);

    Properties changed;
    changed.setParam("threshold", std::optional<double>(-200.0));
    changed.setParam("paddingMode", 0);
    algorithm.configure(&changed);
    EXPECT_EQ(algorithm.threshold.value(), std::optional<double>(-200.0));
    EXPECT_EQ(algorithm.paddingMode.value(), ImageProcessing::PadWithZero);
}

TEST(SkinSegmentationAlgorithm, SettingsThatOnlyCostWorkAreRefused) {
    // The torso is 48 voxels at its widest.
    struct Case {
        char const* name;
        std::function<void(SkinSegmentationAlgorithm&)> set;
        char const* message;  // empty: accepted
    } const cases[] = {
        {"negative padding",
         [](SkinSegmentationAlgorithm& a) {
             a.padding.setValue(true);
             a.paddingSize.setValue(-1);
         },
         "Invalid setting 'paddingSize' -1 (must be between 0 and 48, the largest dimension of the image)"},
        {"padding wider than the image",
         [](SkinSegmentationAlgorithm& a) {
             a.padding.setValue(true);
             a.paddingSize.setValue(49);
         },
         "Invalid setting 'paddingSize' 49 (must be between 0 and 48"},
        {"unused padding size", [](SkinSegmentationAlgorithm& a) { a.paddingSize.setValue(1000000); }, ""},
        {"unknown padding mode",
         [](SkinSegmentationAlgorithm& a) {
             a.padding.setValue(true);
             a.paddingMode.setValue(ImageProcessing::PaddingMode(1));
         },
         "Invalid setting 'paddingMode' 1 (must be 0 or 2)"},
        {"closing wider than the image",
         [](SkinSegmentationAlgorithm& a) { a.closingKernelSize.setValue(49); },
         "Invalid setting 'closingKernelSize' 49 (must be at most 48"},
        {"matting patch beyond the image",
         [](SkinSegmentationAlgorithm& a) {
             a.resampleSpacing.setValue(2.0);
             a.mattingKernelSize.setValue(98);
         },
         "Invalid setting 'mattingKernelSize' 98 (must be at most 97"},
        {"matting without resampling",
         [](SkinSegmentationAlgorithm& a) { a.mattingKernelSize.setValue(1 << 30); }, ""},
    };
    Torso const torso;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Log::ScopedCapture capture;
        SkinSegmentationAlgorithm algorithm(*torso.image);
        c.set(algorithm);
        algorithm.compute();
        if (*c.message) {
            EXPECT_EQ(algorithm.status(), 2);
            EXPECT_EQ(capture.count(c.message, Log::Error), 1);
            EXPECT_EQ(algorithm.takeOutput().size(), 0);
        } else {
            EXPECT_EQ(algorithm.status(), 0);
        }
    }
}

TEST(SkinSegmentationAlgorithm, AnEmptyInputEndsWithALogLine) {
    SharedImageSet empty;
    empty.setModality(Data::CT);
    Log::ScopedCapture capture;
    SkinSegmentationAlgorithm algorithm(empty);
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), 3);
    EXPECT_EQ(capture.count("needs an image", Log::Error), 1);
    EXPECT_EQ(algorithm.takeOutput().size(), 0);
}

namespace {

/// In a child process that has not used the image filters yet, with room for `threads` threads'
/// stacks beside what it maps and the buffers of a small body: segments it. Ends with 0 when the run
/// ended with `status`; failed (1), without a label map, with one refusal for want of memory counted
/// and logged by the host step that refused, and no line of the skin segmentation's own after it.
[[noreturn]] void segmentUnderALimit(double threads, int status) {
    auto body = makeBody(VolumeOptions{}, ball({24, 20, 15}, 10.0));
    if (!Testing::limitToThreadRoom(threads, std::uint64_t(16) << 20)) std::_Exit(2);
    std::uint64_t const refusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    SkinRun const run = segment(*body);
    bool const outcome = status == 0
                             ? run.labels != nullptr
                             : !run.labels && MemoryBudget::refusals() == refusals + 1 &&
                                   log.count("needs", Log::Error) == 1 && log.count("Skin segmentation") == 0;
    std::_Exit(run.status == status && outcome ? 0 : 3);
}

}  // namespace

// The host steps run the image filters on threads that each take the room of a stack (under a
// stack-size limit of a gigabyte, that much). Where the process has no room for even one of them,
// the step that needs them refuses the run for want of memory: the run keeps its status 1 and adds
// no line of its own to the step's (it would only guess at the reason, as "no connected body
// region" did). With room, the body is found.
TEST(SkinSegmentationAlgorithm, ARunWithoutRoomForTheFiltersThreadsIsARefusal) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(segmentUnderALimit(0.5, 1), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(segmentUnderALimit(3.5, 0), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(SkinSegmentationAlgorithm, IsCreatedOnOneCtOrMrVolume) {
    VolumeOptions options;
    auto ct = makeVolume(options);
    options.modality = Data::MR;
    auto mr = makeVolume(options);
    options.modality = 0;
    auto unknown = makeVolume(options);
    options.modality = Data::LABEL;
    options.pixelType = UnsignedByte;
    auto labels = makeVolume(options);
    options.modality = Data::CT;
    options.dims = {20, 16, 1};
    auto slice = makeVolume(options);

    struct Case {
        char const* name;
        std::vector<Data*> data;
        bool compatible;
    } const cases[] = {
        {"CT volume", {ct.get()}, true},
        {"MR volume", {mr.get()}, true},
        {"volume without modality", {unknown.get()}, false},
        {"label map", {labels.get()}, false},
        {"single CT slice", {slice.get()}, false},
        {"two volumes", {ct.get(), mr.get()}, false},
        {"nothing", {}, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        DataList const list(c.data);
        EXPECT_EQ(SkinSegmentationAlgorithm::createCompatible(list, nullptr), c.compatible);
        Algorithm* created = nullptr;
        EXPECT_EQ(SkinSegmentationAlgorithm::createCompatible(list, &created), c.compatible);
        std::unique_ptr<Algorithm> const owned(created);
        EXPECT_EQ(dynamic_cast<SkinSegmentationAlgorithm*>(created) != nullptr, c.compatible);
    }
}
