/*
 * Checks the arithmetic that converts between stored, normalised and original pixel values, using
 * descriptors alone without an OpenGL context.
 */
#include "host/gl/image/GlUtils.h"

#include <gtest/gtest.h>

using namespace Kalvenor;

TEST(GlUtils, NormalisationDividesIntegersByTheTypeMaximum) {
    struct Case {
        int pixelType;
        double factor;
    };
    Case const cases[] = {{Byte, 127},         {UnsignedByte, 255}, {Short, 32767},
                          {UnsignedShort, 65535}, {Int, 2147483647}, {UnsignedInt, 4294967295.0},
                          {Float, 1},          {HalfFloat, 1},      {Double, 1}};
    for (Case const& c : cases) {
        ImageDescriptor descriptor(c.pixelType, 1, 1);
        EXPECT_EQ(GlUtils::normalizationFactor(c.pixelType), c.factor) << pixelTypeName(c.pixelType);
        // Half the factor need not be a whole number: for Byte it is 63.5, so the conversions must
        // not round.
        EXPECT_DOUBLE_EQ(GlUtils::storageToNormalized(descriptor, 0.5 * c.factor), 0.5);
        EXPECT_DOUBLE_EQ(GlUtils::normalizedToStorage(descriptor, 0.5), 0.5 * c.factor);
    }
}

TEST(GlUtils, WindowAndLevelGoThroughShiftScaleAndNormalisation) {
    ImageDescriptor descriptor(UnsignedShort, 1, 1);
    descriptor.shift = 1024;
    descriptor.scale = 2;
    // A window is a width, so only the scale applies: 400 * 2 = 800. A level is a position and is
    // shifted first: (40 + 1024) * 2 = 2128. Both are then divided by 65535.
    auto [window, level] = GlUtils::windowLevelOriginalToNormalized(descriptor, 400, 40);
    EXPECT_DOUBLE_EQ(window, 800.0 / 65535.0);
    EXPECT_DOUBLE_EQ(level, (40.0 + 1024.0) * 2.0 / 65535.0);
    // With the default shift and scale and a float factor of 1, both values pass through
    // unchanged.
    ImageDescriptor floats(Float, 1, 1);
    auto [floatWindow, floatLevel] = GlUtils::windowLevelOriginalToNormalized(floats, 2.0, -1.0);
    EXPECT_EQ(floatWindow, 2.0);
    EXPECT_EQ(floatLevel, -1.0);
}
