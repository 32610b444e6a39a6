#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

/// Conversions of computed values into pixel types, defined for every input: nothing is clamped or
/// saturated, and no conversion is left to undefined behaviour.
namespace Kalvenor::ImageMath::internal {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "conversions rely on IEEE 754 rounding");

/// The nearest float of a double; beyond the float range +-infinity, as IEEE rounding gives (the
/// conversion is IEEE's for every double, so it needs no test and vectorises).
inline float nearestFloat(double value) {
    return static_cast<float>(value);
}

/// The low bits of a two's-complement integer, as the integer type T.
template <typename T>
T lowBits(std::int64_t value) {
    static_assert(std::is_integral_v<T> && sizeof(T) <= 4);
    using Unsigned = std::make_unsigned_t<T>;
    auto const bits = static_cast<Unsigned>(static_cast<std::uint64_t>(value));
    if constexpr (std::is_unsigned_v<T>) {
        return bits;
    } else {
        // Reinterpret the bit pattern as signed without an implementation-defined conversion.
        constexpr std::int64_t modulus = std::int64_t(1) << (8 * sizeof(T));
        auto const wide = static_cast<std::int64_t>(bits);
        return static_cast<T>(wide > std::numeric_limits<T>::max() ? wide - modulus : wide);
    }
}

/// A whole floating value as the integer type T: through a signed 32-bit integer (a signed 64-bit
/// one for unsigned 32-bit targets), keeping the low bits. NaN and values outside the range of
/// that intermediate integer give 0.
template <typename T>
T wholeToInteger(double whole) {
    if constexpr (std::is_same_v<T, unsigned int>) {
        // 2^63 is exact in double; the range is the half-open [-2^63, 2^63).
        constexpr double limit = 9223372036854775808.0;
        if (!(whole >= -limit && whole < limit)) return T(0);
        return lowBits<T>(static_cast<std::int64_t>(whole));
    } else {
        constexpr double lowest = -2147483648.0;
        constexpr double highest = 2147483647.0;
        if (!(whole >= lowest && whole <= highest)) return T(0);
        return lowBits<T>(static_cast<std::int64_t>(whole));
    }
}

/// `wholeToInteger(std::round(value))` without a library call: halfway cases away from zero, NaN
/// and values whose rounding leaves the intermediate integer's range giving 0.
template <typename T>
T roundToInteger(double value) {
    if constexpr (std::is_same_v<T, unsigned int>) {
        return wholeToInteger<T>(std::round(value));
    } else {
        // The rounding lies in [-2^31, 2^31 - 1] exactly for values in (-2^31 - 0.5, 2^31 - 0.5);
        // other values and NaN are replaced by 0 first, which rounds to 0. Selects instead of
        // branches keep the loops that store elements vectorisable.
        // Both comparisons are made (& instead of &&), so that nothing needs a branch.
        bool const inRange = (value > -2147483648.5) & (value < 2147483647.5);
        double const inside = inRange ? value : 0.0;
        auto const whole = static_cast<std::int32_t>(inside);         // toward zero
        double const fraction = inside - static_cast<double>(whole);  // exact
        // whole + 1 and whole - 1 stay within 32 bits when they are taken.
        std::int32_t const step =
            static_cast<std::int32_t>(fraction >= 0.5) - static_cast<std::int32_t>(fraction <= -0.5);
        return lowBits<T>(whole + step);
    }
}

/// A value converted to the pixel type T: floating values into an integer type are rounded
/// (halfway cases away from zero) and then wrap (`wholeToInteger`); integral values wrap to T's low
/// bits; floating types take the nearest value.
template <typename T, typename V>
T convertToPixel(V value) {
    if constexpr (std::is_floating_point_v<T>) {
        if constexpr (std::is_same_v<T, float> && !std::is_same_v<V, float>)
            return nearestFloat(double(value));
        else
            return static_cast<T>(value);
    } else if constexpr (std::is_floating_point_v<V>) {
        return roundToInteger<T>(double(value));
    } else {
        return lowBits<T>(static_cast<std::int64_t>(value));
    }
}

/// Whether an integer pixel type T stores a value of type V under shift 0 and scale 1 as it stores
/// the value itself: (v + 0) * 1 in double changes no value then but the sign of a zero, which
/// rounds to 0 either way, and V's values convert to double exactly within the 32-bit range.
template <typename T, typename V>
inline constexpr bool storesUnmappedAsIs = std::is_integral_v<T> &&
                                           (std::is_floating_point_v<V> || sizeof(V) < sizeof(std::int32_t) ||
                                            (std::is_signed_v<V> && sizeof(V) == sizeof(std::int32_t)));

/// The element stored for the value v: v itself with `useStoredValues`, otherwise
/// (v + shift) * scale computed in double; then converted to T (`convertToPixel`).
template <typename T, typename V>
T storeValue(V value, bool useStoredValues, double shift, double scale) {
    if (useStoredValues) return convertToPixel<T>(value);
    return convertToPixel<T>((static_cast<double>(value) + shift) * scale);
}

}  // namespace Kalvenor::ImageMath::internal
