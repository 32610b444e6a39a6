/*
 * Checks how a computed value becomes a stored pixel. storeValue first applies (v + shift) *
 * scale, unless its flag asks for stored values, and then converts to the target type. Integer
 * targets round halves away from zero and wrap, and floating targets take the nearest value. C++
 * leaves converting an out-of-range floating value to an integer undefined, so the results for
 * huge values, NaN and infinities are rules of this code that the tests pin down.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "imagemath/Evaluator.h"
#include "imagemath/StoreValue.h"

using namespace Kalvenor::ImageMath::internal;

namespace {

double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(StoreValue, UnsignedByteRoundsHalfAwayFromZeroAndKeepsTheLowBits) {
    struct Case {
        double value;
        unsigned char stored;
    };
    // After rounding, the low eight bits are kept: -2.5 becomes -3 and then 253, and 255.5 becomes
    // 256 and then 0. This holds only within the 32-bit signed range. -2147483649 would have low
    // bits of 255 but gives 0. 0.49999999999999994 must not be rounded by adding 0.5, since that
    // sum is already 1 in double.
    for (Case c :
         {Case{2.5, 3}, Case{-2.5, 253}, Case{300.0, 44}, Case{-2.0, 254}, Case{255.49, 255}, Case{255.5, 0},
          Case{0.49999999999999994, 0}, Case{kNaN, 0}, Case{kInf, 0}, Case{-kInf, 0}, Case{2147483647.0, 255},
          Case{2147483648.0, 0}, Case{-2147483648.0, 0}, Case{-2147483649.0, 0}}) {
        SCOPED_TRACE(c.value);
        // Shift 0 and scale 1 change nothing, so both settings of the flag must agree.
        EXPECT_EQ(storeValue<unsigned char>(c.value, false, 0.0, 1.0), c.stored);
        EXPECT_EQ(storeValue<unsigned char>(c.value, true, 0.0, 1.0), c.stored);
    }
}

TEST(StoreValue, IntegralValuesWrapWithoutAFloatingStepWhenStoredValuesAreUsed) {
    EXPECT_EQ(storeValue<unsigned char>(-2, true, 0.0, 1.0), 254);
    EXPECT_EQ(storeValue<unsigned char>(300, true, 0.0, 1.0), 44);
    EXPECT_EQ(storeValue<char>(200, true, 0.0, 1.0), char(-56));
    EXPECT_EQ(storeValue<short>(40000, true, 0.0, 1.0), short(-25536));
    EXPECT_EQ(storeValue<unsigned short>(-1, true, 0.0, 1.0), 65535);
    EXPECT_EQ(storeValue<unsigned int>(-1, true, 0.0, 1.0), 4294967295u);
    EXPECT_EQ(storeValue<int>(true, true, 0.0, 1.0), 1);
    // With the value mapping the same integral value passes (v + shift) * scale and rounding.
    EXPECT_EQ(storeValue<unsigned char>(3, false, 0.25, 1.0), 3);
    // The integer goes through floating point here: 3 + 0.5 is 3.5 and rounds to 4, while 3.25
    // above falls back to 3.
    EXPECT_EQ(storeValue<unsigned char>(3, false, 0.5, 1.0), 4);
}

TEST(StoreValue, ShiftAndScaleMapTheValueBeforeTheConversion) {
    // The shift is added before scaling, (3 + 1) * 2 = 8. The other order would give 7.
    EXPECT_EQ(storeValue<unsigned char>(3.0, false, 1.0, 2.0), 8);
    EXPECT_EQ(storeValue<float>(3.0, false, 1.0, 2.0), 8.0f);
    EXPECT_EQ(storeValue<unsigned char>(3.0, true, 1.0, 2.0), 3);
}

TEST(StoreValue, SignedAndWideIntegerTargets) {
    struct Case {
        double value;
        long long expectedChar, expectedShort, expectedInt;
        unsigned long long expectedUnsignedInt;
    };
    // The narrow types go through the 32-bit int: 32768 wraps to -32768 as a short, but 3000000000
    // does not fit an int and gives 0 for char, short and int alike. Unsigned int has a wider
    // range, so it holds 3000000000 and wraps -129 to 4294967167. 9.3e18 is beyond even a signed
    // 64-bit integer and gives 0.
    for (Case c : {Case{-1.5, -2, -2, -2, 4294967294ull}, Case{128.0, -128, 128, 128, 128},
                   Case{-129.0, 127, -129, -129, 4294967167ull}, Case{32768.0, 0, -32768, 32768, 32768},
                   Case{3000000000.0, 0, 0, 0, 3000000000ull}, Case{4294967296.0, 0, 0, 0, 0},
                   Case{-2147483648.0, 0, 0, -2147483648ll, 2147483648ull}, Case{9.3e18, 0, 0, 0, 0},
                   Case{kNaN, 0, 0, 0, 0}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(storeValue<char>(c.value, true, 0.0, 1.0), c.expectedChar);
        EXPECT_EQ(storeValue<short>(c.value, true, 0.0, 1.0), c.expectedShort);
        EXPECT_EQ(storeValue<int>(c.value, true, 0.0, 1.0), c.expectedInt);
        EXPECT_EQ(storeValue<unsigned int>(c.value, true, 0.0, 1.0), c.expectedUnsignedInt);
    }
    EXPECT_EQ(storeValue<unsigned int>(-1.0, false, 0.0, 1.0), 4294967295u);
}

TEST(StoreValue, FloatingTargetsTakeTheNearestValueWithoutRounding) {
    EXPECT_EQ(storeValue<float>(0.1, true, 0.0, 1.0), 0.1f);
    EXPECT_EQ(storeValue<float>(2.5, true, 0.0, 1.0), 2.5f);
    EXPECT_EQ(storeValue<double>(0.1, true, 0.0, 1.0), 0.1);
    EXPECT_EQ(storeValue<float>(1e300, true, 0.0, 1.0), std::numeric_limits<float>::infinity());
    EXPECT_EQ(storeValue<float>(-1e300, true, 0.0, 1.0), -std::numeric_limits<float>::infinity());
    // The value is just above FLT_MAX but less than half a float step away, so it rounds back to
    // FLT_MAX and not to infinity.
    EXPECT_EQ(storeValue<float>(double(FLT_MAX) * (1.0 + 0x1p-30), true, 0.0, 1.0), FLT_MAX);
    // NaN compares unequal to itself, so equality could not check this.
    EXPECT_TRUE(std::isnan(storeValue<float>(kNaN, true, 0.0, 1.0)));
}

TEST(StoreValue, CastsToFloatBeyondTheFloatRangeGiveInfinity) {
    // castValue is the conversion inside an expression, and it must overflow to infinity just as
    // storing to a float does.
    EXPECT_EQ(castValue<float>(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(castValue<float>(-1e300), -std::numeric_limits<float>::infinity());
}

TEST(StoreValue, RoundingWithoutTheLibraryAgreesWithRoundForEveryKindOfValue) {
    // Halfway cases, the ends of the 32-bit range, values where adding 0.5 would round again,
    // values beyond 2^52 (all whole), NaN and infinities.
    for (double value : {0.0,
                         -0.0,
                         0.49999999999999994,
                         0.5,
                         -0.5,
                         1.5,
                         2.5,
                         -2.5,
                         255.5,
                         -255.5,
                         8388609.5,
                         4503599627370495.5,
                         4503599627370497.0,
                         2147483647.0,
                         2147483647.4999998,
                         2147483647.5,
                         -2147483648.0,
                         -2147483648.4999998,
                         -2147483648.5,
                         1e300,
                         -1e300,
                         kNaN,
                         kInf,
                         -kInf}) {
        SCOPED_TRACE(value);
        // std::round gives the whole number, and wholeToInteger only converts it, so a difference
        // points at the rounding in roundToInteger. The range ends matter most: 2147483647.4999998
        // rounds to the largest int, while 2147483647.5 rounds to 2147483648 and leaves the range.
        double const reference = std::round(value);
        EXPECT_EQ(roundToInteger<unsigned char>(value), wholeToInteger<unsigned char>(reference));
        EXPECT_EQ(roundToInteger<char>(value), wholeToInteger<char>(reference));
        EXPECT_EQ(roundToInteger<short>(value), wholeToInteger<short>(reference));
        EXPECT_EQ(roundToInteger<unsigned short>(value), wholeToInteger<unsigned short>(reference));
        EXPECT_EQ(roundToInteger<int>(value), wholeToInteger<int>(reference));
        EXPECT_EQ(roundToInteger<unsigned int>(value), wholeToInteger<unsigned int>(reference));
    }
}
