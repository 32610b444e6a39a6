/*
 * Hashes tag keys in step with their equality, mixing in the type only when the key has one.
 */
#include "host/exprgl/TaggingIndex.h"

#include <cstdint>

namespace std {

std::size_t hash<Kalvenor::ImageMath::internal::TaggingIndex>::operator()(
    Kalvenor::ImageMath::internal::TaggingIndex const& key) const noexcept {
    auto const address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.address));
    if (!key.type) return static_cast<std::size_t>(address);

    constexpr std::uint64_t m = 0xc6a4a7935bd1e995ULL;
    std::uint64_t k = static_cast<std::uint64_t>(std::hash<std::type_index>()(*key.type));
    k *= m;
    // Folds the high bits into the low ones, which the multiplications alone cannot do since they
    // carry only upward.
    k ^= k >> 47;
    k *= m;
    std::uint64_t h = address ^ k;
    h *= m;
    h += 0xe6546b64ULL;
    return static_cast<std::size_t>(h);
}

}  // namespace std
