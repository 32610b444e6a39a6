#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <typeindex>

namespace Kalvenor::ImageMath::internal {

/// Key of the tag map of one naming pass: the address of the thing named, and for typed
/// parameters the type it is named as.
///
/// Two keys are equal when the addresses are equal and either both types are empty or both are
/// present and equal; a key without a type never equals a key with one.
struct TaggingIndex {
    void const* address = nullptr;
    std::optional<std::type_index> type;

    bool operator==(TaggingIndex const& other) const { return address == other.address && type == other.type; }
    bool operator!=(TaggingIndex const& other) const { return !(*this == other); }
};

}  // namespace Kalvenor::ImageMath::internal

namespace std {

/// Without a type: the address value itself. With a type: the address combined with the type's
/// hash by the 64-bit MurmurHash2 combining step (all arithmetic modulo 2^64).
template <>
struct hash<Kalvenor::ImageMath::internal::TaggingIndex> {
    std::size_t operator()(Kalvenor::ImageMath::internal::TaggingIndex const& key) const noexcept;
};

}  // namespace std
