/*
 * Runs GlFilterSet on sets of float volumes and reads the outcome from the set itself, because
 * compute() replaces the frames' values. The diffusion mode is compared with a
 * GlAnisotropicDiffusionFilter that is set up by hand with the equivalent contrast. Other tests
 * check which frames stay untouched and which status a bad setting or a missing set gives.
 * Settings come first, then compute(), then status().
 */
#include <gtest/gtest.h>

#include <memory>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/filter/GlAnisotropicDiffusionFilter.h"
#include "host/gl/filter/GlFilterSet.h"
#include "host/gl/image/GlImage.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

using FloatImage = TypedImage<float>;

/// A 16 x 12 x 6 step from 0 to `height` along x with a checkerboard ripple of 2% of the height.
std::unique_ptr<FloatImage> rippledStep(float height) {
    // Neighbouring voxels differ by 4% of the height because the ripple changes sign with the
    // parity of x + y + z. The values span -0.02 to 1.02 times the height.
    auto image = std::make_unique<FloatImage>(ImageDescriptor(Float, 16, 12, 6, 1));
    for (int z = 0; z < 6; ++z)
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 16; ++x)
                image->setValue((x < 8 ? 0.0f : height) + ((x + y + z) % 2 ? 0.02f : -0.02f) * height, x, y,
                                z);
    return image;
}

FloatImage const& valuesOf(SharedImageSet const& set, int frame) {
    // A cast to a reference throws std::bad_cast if the frame is not a float image, so a changed
    // pixel type fails the test at once.
    return dynamic_cast<FloatImage const&>(*set.mem(frame));
}

using GlFilterSetTest = GlTest;

}  // namespace

TEST_F(GlFilterSetTest, DiffusionModeRunsTheDiffusionWithStrengthRelativeToTheValueRange) {
    // Strength is relative to the value range, so the same settings smooth a step of height 1000
    // as they smooth one of height 1, up to the scale.
    for (float height : {1.0f, 1000.0f}) {
        std::unique_ptr<FloatImage> input = rippledStep(height);
        // The range and the upload have to come before the input is moved into the set, which
        // leaves this pointer null.
        auto const [low, high] = input->valueRange();
        GlImage reference(*input);
        GlAnisotropicDiffusionFilter direct;
        direct.setIterations(20);
        // The range is 1.04 times the height, so strength 0.5 means a contrast of 0.52 for height
        // 1 and 520 for height 1000.
        direct.setContrast(0.5 * (high - low));
        direct.setSharpenKernelSize(3, 0.5);
        ASSERT_TRUE(direct.apply(reference, reference));
        auto expected = reference.download();

        SharedImageSet set(std::shared_ptr<Image>(std::move(input)));
        GlFilterSet filters(&set);
        filters.setMode(GlFilterSet::AnisotropicDiffusion);
        filters.setIterations(20);
        filters.setStrength(0.5);
        filters.setSharpenStrength(0.5);
        ASSERT_NE(filters.anisotropicDiffusionFilter(), nullptr);
        filters.compute();
        ASSERT_EQ(filters.status(), 0);
        FloatImage const& result = valuesOf(set, 0);
        auto const& wanted = dynamic_cast<FloatImage const&>(*expected);
        for (std::uint64_t i = 0; i < result.elementCount(); ++i)
            ASSERT_NEAR(result.pointer()[i], wanted.pointer()[i], 1e-5 * height) << i;
        // The ripple is smoothed away on both sides, the step stays.
        EXPECT_LT(std::abs(result.value(2, 5, 3) - result.value(3, 5, 3)), 0.02f * height);
        // At the start these two voxels are 0.98 - 0.02 = 0.96 heights apart, so the limit of 0.8
        // allows some loss at the step but no general blur. The ripple check above starts from a
        // difference of 0.04 heights.
        EXPECT_GT(result.value(12, 5, 3) - result.value(3, 5, 3), 0.8f * height);
    }
}

TEST_F(GlFilterSetTest, ModeNoneAndAFlatFrameStayAsTheyAre) {
    SharedImageSet set(std::shared_ptr<Image>(rippledStep(1.0f)));
    set.add(std::shared_ptr<Image>(std::make_unique<FloatImage>(ImageDescriptor(Float, 16, 12, 6, 1))));
    // Built a second time as the expected values, since the frame in the set is what a filter
    // would overwrite.
    std::unique_ptr<FloatImage> before = rippledStep(1.0f);
    GlFilterSet none(&set, GlFilterSet::None);
    EXPECT_EQ(none.anisotropicDiffusionFilter(), nullptr);
    none.compute();
    EXPECT_EQ(none.status(), 0);
    EXPECT_EQ(valuesOf(set, 0).value(3, 4, 2), before->value(3, 4, 2));

    // Only the focused frame with "filterAllFrames" off; the flat frame has nothing to smooth.
    set.setFocus(1);
    GlFilterSet focused(&set, GlFilterSet::AnisotropicDiffusion);
    focused.setFilterAllFrames(false);
    focused.compute();
    EXPECT_EQ(focused.status(), 0);
    EXPECT_EQ(valuesOf(set, 0).value(3, 4, 2), before->value(3, 4, 2));
    // A strength relative to a range of zero gives a contrast of zero, yet the run ends with
    // status 0 and the frame keeps its values. Frame 0 is not flat, so its unchanged voxel shows
    // that the focus was respected.
    EXPECT_EQ(valuesOf(set, 1).valueRange(), std::make_pair(0.0, 0.0));
}

TEST_F(GlFilterSetTest, RefusesSettingsNamingTheKeyAndBound) {
    SharedImageSet set(std::shared_ptr<Image>(rippledStep(1.0f)));
    struct Case {
        int mode, iterations;
        double strength;
        char const* logged;
    };
    // The frame's longest side is 16 pixels: at most 256 steps.
    EXPECT_EQ(GlFilterSet::largestIterations(16), 256);
    // A row breaks one setting and leaves the others valid, so the logged text can be tied to that
    // setting. 257 is the first count above the limit for 16 pixels.
    Case const cases[] = {
        {5, 10, 0.5, "'mode'"},
        {3, 257, 0.5, "'iterations' must lie between 0 and 256"},
        {3, -1, 0.5, "'iterations'"},
        {3, 10, 0.0, "'strength'"},
    };
    for (Case const& c : cases) {
        GlFilterSet filters(&set, c.mode);
        filters.setIterations(c.iterations);
        filters.setStrength(c.strength);
        // Capturing starts after the setters because the refusal is logged by compute(), not when
        // a value is set.
        Log::ScopedCapture capture;
        filters.compute();
        EXPECT_EQ(filters.status(), 2) << c.logged;
        EXPECT_TRUE(capture.contains(c.logged, Log::Error)) << c.logged;
    }
    GlFilterSet nothing(nullptr, GlFilterSet::AnisotropicDiffusion);
    nothing.compute();
    // A missing set has its own status, distinct from the 2 for bad settings.
    EXPECT_EQ(nothing.status(), 3);
}
