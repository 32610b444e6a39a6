#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

namespace Kalvenor {

/// Pixel types are identified by the OpenGL type enumerants; every image descriptor, file format and
/// dispatch switch uses these numbers.
///
/// Eight of them have a memory type (see `dispatchPixelType`). `HalfFloat` has no 16-bit memory form:
/// its processor copy is a `TypedImage<float>`. The packed `TwoBytes`, `ThreeBytes` and `FourBytes`
/// codes name a storage size only; nothing is computed on them.
enum PixelType : int {
    Byte = 5120,           ///< char (signed 8-bit)
    UnsignedByte = 5121,   ///< unsigned char; label maps are always this
    Short = 5122,          ///< short
    UnsignedShort = 5123,  ///< unsigned short
    Int = 5124,            ///< int
    UnsignedInt = 5125,    ///< unsigned int
    Float = 5126,          ///< float
    TwoBytes = 5127,
    ThreeBytes = 5128,
    FourBytes = 5129,
    Double = 5130,      ///< double
    HalfFloat = 5131,   ///< stored as float in memory
};

/// Carries a memory type into a generic lambda: `using T = typename decltype(tag)::type;`.
template <typename T>
struct PixelTypeTag {
    using type = T;
};

/// The eight codes with a memory type of their own, in enumerant order (`HalfFloat` shares `Float`'s).
inline constexpr std::array<int, 8> kPixelTypes = {Byte, UnsignedByte, Short, UnsignedShort,
                                                   Int,  UnsignedInt,  Float, Double};

namespace Utils {

/// The pixel-type code of memory type `T`; only the eight memory types compile.
template <typename T>
constexpr int pixelTypeId() {
    if constexpr (std::is_same_v<T, char>) return Byte;
    else if constexpr (std::is_same_v<T, unsigned char>) return UnsignedByte;
    else if constexpr (std::is_same_v<T, short>) return Short;
    else if constexpr (std::is_same_v<T, unsigned short>) return UnsignedShort;
    else if constexpr (std::is_same_v<T, int>) return Int;
    else if constexpr (std::is_same_v<T, unsigned int>) return UnsignedInt;
    else if constexpr (std::is_same_v<T, float>) return Float;
    else if constexpr (std::is_same_v<T, double>) return Double;
    else static_assert(!sizeof(T), "not one of the eight pixel memory types");
}

}  // namespace Utils

/// The single run-time switch from a pixel-type code to its memory type: calls
/// `fn(PixelTypeTag<T>{})` for the matching `T` and returns true, or returns false without calling
/// anything for a code that has no memory type (the packed codes and unknown numbers).
template <typename Fn>
bool dispatchPixelType(int pixelType, Fn&& fn) {
    switch (pixelType) {
        case Byte: fn(PixelTypeTag<char>{}); return true;
        case UnsignedByte: fn(PixelTypeTag<unsigned char>{}); return true;
        case Short: fn(PixelTypeTag<short>{}); return true;
        case UnsignedShort: fn(PixelTypeTag<unsigned short>{}); return true;
        case Int: fn(PixelTypeTag<int>{}); return true;
        case UnsignedInt: fn(PixelTypeTag<unsigned int>{}); return true;
        case Float:
        case HalfFloat: fn(PixelTypeTag<float>{}); return true;
        case Double: fn(PixelTypeTag<double>{}); return true;
        default: return false;
    }
}

/// Whether `dispatchPixelType` has a memory type for this code.
bool isDispatchablePixelType(int pixelType);

/// Bytes per channel value in memory: the memory type's size for dispatchable codes, 2/3/4 for the
/// packed codes, 0 for unknown numbers.
std::size_t pixelTypeSize(int pixelType);

/// Whether the code is one `dispatchPixelType` maps to the same memory type as `T`.
template <typename T>
bool pixelTypeStoresAs(int pixelType) {
    bool same = false;
    dispatchPixelType(pixelType, [&](auto tag) { same = std::is_same_v<typename decltype(tag)::type, T>; });
    return same;
}

/// A short readable name ("uint8", "float", ...), "unknown" for other numbers.
std::string_view pixelTypeName(int pixelType);

}  // namespace Kalvenor
