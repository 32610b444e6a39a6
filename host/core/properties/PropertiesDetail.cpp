/*
 * Converts a stored `Value` into the type a caller asks for and maps the alternatives of `Value`
 * to text names and back. `convertValue` visits the stored alternative and hands it to
 * `convertAny`, which picks a rule at compile time from the pair of types and sends single numbers
 * to `convertScalar`. Containers convert element by element through the same functions. The result
 * travels back as an `Outcome`, and the output is written only when the whole conversion succeeds.
 */
#include "host/core/properties/PropertiesDetail.h"

#include "host/core/log/Log.h"

#include <cmath>
#include <limits>

namespace Kalvenor {
namespace PropertiesDetail {

namespace {

// Includes bool and the character types, so these take part in numeric conversion as well.
template <typename T>
inline constexpr bool isScalar = std::is_arithmetic_v<T>;

template <typename T>
inline constexpr bool isEigen = std::is_base_of_v<Eigen::MatrixBase<T>, T>;

// The two failures are kept apart because only `OutOfRange` is logged; a mismatch of types is
// reported through the return value alone.
enum class Outcome { Ok, NotConvertible, OutOfRange };

/// Numeric conversion: integers exactly, floating values rounded half away from zero when the target is
/// integral (bool counts as the integer range [0, 1]); values outside the target's range are refused.
template <typename To, typename From>
Outcome convertScalar(From from, To& out) {
    if constexpr (std::is_floating_point_v<To>) {
        if constexpr (std::is_floating_point_v<From>) {
            // Compared as long double so that the limit itself is not rounded. A double of 1e39 is
            // refused for float, whose maximum is about 3.4e38, while infinity and NaN pass
            // through.
            if (std::isfinite(from) && std::fabs(static_cast<long double>(from)) >
                                           static_cast<long double>(std::numeric_limits<To>::max()))
                return Outcome::OutOfRange;
        }
        // A large integer may lose its low digits here: 16777217 becomes 16777216 as a float.
        out = static_cast<To>(from);
        return Outcome::Ok;
    } else {
        // 128 bits hold the ranges of both signed and unsigned 64-bit integers, so one signed
        // comparison serves every integral target.
        __int128 whole = 0;
        if constexpr (std::is_floating_point_v<From>) {
            if (!std::isfinite(from)) return Outcome::OutOfRange;
            // Rounding comes before the range check: for unsigned char, 255.4 becomes 255 and is
            // accepted, 255.5 becomes 256 and is refused, and -0.4 becomes 0 and is accepted.
            long double rounded = std::round(static_cast<long double>(from));
            // Beyond 2^64 nothing fits any target; checked before the conversion to avoid overflow.
            if (std::fabs(rounded) > 1.9e19L) return Outcome::OutOfRange;
            whole = static_cast<__int128>(rounded);
        } else {
            whole = static_cast<__int128>(from);
        }
        __int128 const lowest =
            std::is_same_v<To, bool> ? 0 : static_cast<__int128>(std::numeric_limits<To>::lowest());
        __int128 const highest =
            std::is_same_v<To, bool> ? 1 : static_cast<__int128>(std::numeric_limits<To>::max());
        if (whole < lowest || whole > highest) return Outcome::OutOfRange;
        out = static_cast<To>(whole);
        return Outcome::Ok;
    }
}

// Declared ahead because `convertElements` and `convertAny` call each other.
template <typename To, typename From>
Outcome convertAny(From const& from, To& out);

// Stops at the first failing element with the earlier ones already written, so callers pass a
// temporary and need `count` elements allocated in it.
template <typename ToElement, typename FromElement, typename ToContainer, typename FromContainer>
Outcome convertElements(FromContainer const& from, ToContainer& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Outcome outcome = convertAny<ToElement, FromElement>(from[i], out[i]);
        if (outcome != Outcome::Ok) return outcome;
    }
    return Outcome::Ok;
}

// The order of the branches matters: identical types are copied first, so the later branches deal
// only with differing ones. Strings have no conversion branch and therefore match only strings.
template <typename To, typename From>
Outcome convertAny(From const& from, To& out) {
    if constexpr (std::is_same_v<To, From>) {
        out = from;
        return Outcome::Ok;
    } else if constexpr (isScalar<To> && isScalar<From>) {
        return convertScalar(from, out);
    } else if constexpr (IsOptional<To>::value) {
        using Element = typename IsOptional<To>::Element;
        if constexpr (IsOptional<From>::value) {
            // An empty optional is a value in its own right and converts to an empty optional of
            // the other type, but a plain number cannot be read from it.
            if (!from) {
                out.reset();
                return Outcome::Ok;
            }
            Element element{};
            Outcome outcome = convertAny(*from, element);
            if (outcome == Outcome::Ok) out = element;
            return outcome;
        } else if constexpr (isScalar<From>) {
            // A plain number fills an optional: int 5 read as an optional double gives 5.0.
            Element element{};
            Outcome outcome = convertScalar(from, element);
            if (outcome == Outcome::Ok) out = element;
            return outcome;
        } else {
            return Outcome::NotConvertible;
        }
    } else if constexpr (isScalar<To> && IsOptional<From>::value) {
        if (!from) return Outcome::NotConvertible;
        return convertAny(*from, out);
    } else if constexpr (IsStdVector<To>::value && IsStdVector<From>::value) {
        using ToElement = typename IsStdVector<To>::Element;
        using FromElement = typename IsStdVector<From>::Element;
        if constexpr (isScalar<ToElement> && isScalar<FromElement>) {
            // Sized in advance because the elements are assigned by index.
            To converted(from.size());
            Outcome outcome = convertElements<ToElement, FromElement>(from, converted, from.size());
            if (outcome == Outcome::Ok) out = std::move(converted);
            return outcome;
        } else {
            return Outcome::NotConvertible;
        }
    } else if constexpr (isEigen<To> && isEigen<From>) {
        // Shapes must agree at compile time: a `Vector3i` reads as a `Vector3d`, but a `Vector3d`
        // does not read as a `Vector4d`.
        if constexpr (int(To::RowsAtCompileTime) == int(From::RowsAtCompileTime) &&
                      int(To::ColsAtCompileTime) == int(From::ColsAtCompileTime)) {
            To converted;
            typename To::Scalar* target = converted.data();
            // Elements are taken in memory order, which relies on both types using the same
            // storage order.
            Outcome outcome = convertElements<typename To::Scalar, typename From::Scalar>(
                from.data(), target, static_cast<std::size_t>(from.size()));
            if (outcome == Outcome::Ok) out = converted;
            return outcome;
        } else {
            return Outcome::NotConvertible;
        }
    } else {
        return Outcome::NotConvertible;
    }
}

}  // namespace

template <typename T>
bool convertValue(Value const& value, T& out, std::string const& key) {
    // The visitor is compiled for every alternative of `Value`, so `convertAny` must accept each
    // pairing, if only to answer `NotConvertible`.
    Outcome outcome = std::visit([&out](auto const& stored) { return convertAny(stored, out); }, value);
    if (outcome == Outcome::OutOfRange)
        KALVENOR_LOG(Log::Warning, "Core.Properties",
                     "Value of parameter '" + key + "' is out of the range of the requested type");
    return outcome == Outcome::Ok;
}

namespace {

// An empty tag selects the `nameOf` overload by exact type, without constructing a value and
// without implicit conversions such as bool to int.
template <typename T>
struct TypeTag {};

// These names are also the lookup keys of `makeValueOfType`, so each must stay unique. An
// alternative of `Value` without an overload here fails to compile.
constexpr char const* nameOf(TypeTag<bool>) {
    return "bool";
}
constexpr char const* nameOf(TypeTag<int>) {
    return "int";
}
constexpr char const* nameOf(TypeTag<unsigned char>) {
    return "uchar";
}
constexpr char const* nameOf(TypeTag<unsigned short>) {
    return "ushort";
}
constexpr char const* nameOf(TypeTag<std::int64_t>) {
    return "int64";
}
constexpr char const* nameOf(TypeTag<std::uint64_t>) {
    return "uint64";
}
constexpr char const* nameOf(TypeTag<float>) {
    return "float";
}
constexpr char const* nameOf(TypeTag<double>) {
    return "double";
}
constexpr char const* nameOf(TypeTag<std::string>) {
    return "string";
}
constexpr char const* nameOf(TypeTag<Eigen::Vector2i>) {
    return "vec2i";
}
constexpr char const* nameOf(TypeTag<Eigen::Vector3i>) {
    return "vec3i";
}
constexpr char const* nameOf(TypeTag<Eigen::Vector2d>) {
    return "vec2d";
}
constexpr char const* nameOf(TypeTag<Eigen::Vector3d>) {
    return "vec3d";
}
constexpr char const* nameOf(TypeTag<Eigen::Vector4d>) {
    return "vec4d";
}
constexpr char const* nameOf(TypeTag<Eigen::Matrix3d>) {
    return "mat3d";
}
constexpr char const* nameOf(TypeTag<Eigen::Matrix4d>) {
    return "mat4d";
}
constexpr char const* nameOf(TypeTag<std::vector<unsigned char>>) {
    return "uchar[]";
}
constexpr char const* nameOf(TypeTag<std::vector<unsigned short>>) {
    return "ushort[]";
}
constexpr char const* nameOf(TypeTag<std::vector<int>>) {
    return "int[]";
}
constexpr char const* nameOf(TypeTag<std::vector<double>>) {
    return "double[]";
}
constexpr char const* nameOf(TypeTag<std::vector<std::string>>) {
    return "string[]";
}
constexpr char const* nameOf(TypeTag<std::vector<Eigen::Vector3d>>) {
    return "vec3d[]";
}
constexpr char const* nameOf(TypeTag<std::optional<int>>) {
    return "int?";
}
constexpr char const* nameOf(TypeTag<std::optional<double>>) {
    return "double?";
}

}  // namespace

char const* typeName(Value const& value) {
    return std::visit([](auto const& stored) { return nameOf(TypeTag<std::decay_t<decltype(stored)>>{}); },
                      value);
}

namespace {

// Tries the alternatives in order by compile-time recursion, the index one past the last ending
// the search.
template <std::size_t index = 0>
std::optional<Value> makeValueOfTypeFrom(std::string_view name) {
    if constexpr (index == std::variant_size_v<Value>) {
        return std::nullopt;
    } else {
        using T = std::variant_alternative_t<index, Value>;
        // Constructs the alternative without arguments: "int" yields 0 and "double?" an empty
        // optional.
        if (name == nameOf(TypeTag<T>{})) return Value(std::in_place_index<index>);
        return makeValueOfTypeFrom<index + 1>(name);
    }
}

}  // namespace

// Inverse of `typeName`; the match is exact and case-sensitive, and an unknown name gives no
// value.
std::optional<Value> makeValueOfType(std::string_view name) {
    return makeValueOfTypeFrom(name);
}

// The template body is in this source file, so the calls made from the templates in `Properties.h`
// link against these instantiations. A new value type needs its own line; enumerations use the int
// one.
template bool convertValue(Value const&, bool&, std::string const&);
template bool convertValue(Value const&, int&, std::string const&);
template bool convertValue(Value const&, unsigned char&, std::string const&);
template bool convertValue(Value const&, unsigned short&, std::string const&);
template bool convertValue(Value const&, std::int64_t&, std::string const&);
template bool convertValue(Value const&, std::uint64_t&, std::string const&);
template bool convertValue(Value const&, float&, std::string const&);
template bool convertValue(Value const&, double&, std::string const&);
template bool convertValue(Value const&, std::string&, std::string const&);
template bool convertValue(Value const&, Eigen::Vector2i&, std::string const&);
template bool convertValue(Value const&, Eigen::Vector3i&, std::string const&);
template bool convertValue(Value const&, Eigen::Vector2d&, std::string const&);
template bool convertValue(Value const&, Eigen::Vector3d&, std::string const&);
template bool convertValue(Value const&, Eigen::Vector4d&, std::string const&);
template bool convertValue(Value const&, Eigen::Matrix3d&, std::string const&);
template bool convertValue(Value const&, Eigen::Matrix4d&, std::string const&);
template bool convertValue(Value const&, std::vector<unsigned char>&, std::string const&);
template bool convertValue(Value const&, std::vector<unsigned short>&, std::string const&);
template bool convertValue(Value const&, std::vector<int>&, std::string const&);
template bool convertValue(Value const&, std::vector<double>&, std::string const&);
template bool convertValue(Value const&, std::vector<std::string>&, std::string const&);
template bool convertValue(Value const&, std::vector<Eigen::Vector3d>&, std::string const&);
template bool convertValue(Value const&, std::optional<int>&, std::string const&);
template bool convertValue(Value const&, std::optional<double>&, std::string const&);

}  // namespace PropertiesDetail
}  // namespace Kalvenor
