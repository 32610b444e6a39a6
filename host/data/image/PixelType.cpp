/*
 * Answers questions about pixel-type codes by asking `dispatchPixelType`, so the mapping from code
 * to memory type stays in one switch; the packed codes and the names have switches of their own
 * here.
 */
#include "host/data/image/PixelType.h"

namespace Kalvenor {

bool isDispatchablePixelType(int pixelType) {
    return dispatchPixelType(pixelType, [](auto) {});
}

std::size_t pixelTypeSize(int pixelType) {
    std::size_t size = 0;
    // A dispatchable code returns here with its memory size, so `HalfFloat` gives `sizeof(float)`
    // rather than 2. Only codes without a memory type reach the switch.
    if (dispatchPixelType(pixelType, [&](auto tag) { size = sizeof(typename decltype(tag)::type); })) return size;
    switch (pixelType) {
        case TwoBytes: return 2;
        case ThreeBytes: return 3;
        case FourBytes: return 4;
        default: return 0;
    }
}

std::string_view pixelTypeName(int pixelType) {
    switch (pixelType) {
        case Byte: return "int8";
        case UnsignedByte: return "uint8";
        case Short: return "int16";
        case UnsignedShort: return "uint16";
        case Int: return "int32";
        case UnsignedInt: return "uint32";
        case Float: return "float";
        case Double: return "double";
        case HalfFloat: return "half float";
        case TwoBytes: return "2 bytes";
        case ThreeBytes: return "3 bytes";
        case FourBytes: return "4 bytes";
        default: return "unknown";
    }
}

}  // namespace Kalvenor
