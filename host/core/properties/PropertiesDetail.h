#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace Kalvenor {
namespace PropertiesDetail {

/// Type hint of a parameter, telling editors how to present its value.
enum class ParamType : int {
    Default = 0,
    Enumeration = 8,  ///< an enumeration shown as the list in its "values" attribute
    Path = 10,        ///< a file path
};

/// One display attribute of a parameter ("label", "min", "max", "step", "suffix", "values", ...).
struct Attribute {
    std::string key;
    std::string text;
    bool operator==(Attribute const& other) const { return key == other.key && text == other.text; }
};

/// Every value type a `Properties` parameter can hold. Enumerations are stored as `int`.
using Value =
    std::variant<bool, int, unsigned char, unsigned short, std::int64_t, std::uint64_t, float, double,
                 std::string, Eigen::Vector2i, Eigen::Vector3i, Eigen::Vector2d, Eigen::Vector3d,
                 Eigen::Vector4d, Eigen::Matrix3d, Eigen::Matrix4d, std::vector<unsigned char>,
                 std::vector<unsigned short>, std::vector<int>, std::vector<double>, std::vector<std::string>,
                 std::vector<Eigen::Vector3d>, std::optional<int>, std::optional<double>>;

template <typename T, typename V>
struct IsAlternative;
template <typename T, typename... Ts>
struct IsAlternative<T, std::variant<Ts...>> : std::bool_constant<(std::is_same_v<T, Ts> || ...)> {};

/// Whether `T` is a `std::vector` or a `std::optional`, and of which element.
template <typename T>
struct IsStdVector : std::false_type {};
template <typename T>
struct IsStdVector<std::vector<T>> : std::true_type {
    using Element = T;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
    using Element = T;
};

/// Whether `T` is stored as it is (enumerations are not: they travel as int).
template <typename T>
inline constexpr bool isValueType = IsAlternative<T, Value>::value;

/// Reads `value` into `out` with the numeric conversions of `Properties::param`; `out` is untouched on
/// failure. `key` only names the parameter in log messages. Defined for every value type.
template <typename T>
bool convertValue(Value const& value, T& out, std::string const& key);

/// Short name of the type held by a value ("int", "double", "vec3d", "string[]", ...).
char const* typeName(Value const& value);

/// A default value of the type with this short name; empty for an unknown name.
std::optional<Value> makeValueOfType(std::string_view name);

}  // namespace PropertiesDetail
}  // namespace Kalvenor
