#pragma once

#include <cstdint>

namespace Kalvenor::ImageMath::internal {

/// The contiguous share of `count` items that part `index` of `parts` takes in a static split:
/// with q = count / parts and r = count % parts, the first r parts take q + 1 items each and the
/// others q, in order. Every item belongs to exactly one part.
struct StaticBlock {
    std::int64_t begin;
    std::int64_t size;

    static StaticBlock of(std::int64_t count, int parts, int index) {
        std::int64_t const q = count / parts;
        std::int64_t const r = count % parts;
        if (index < r) return {index * (q + 1), q + 1};
        return {index * q + r, q};
    }
};

}  // namespace Kalvenor::ImageMath::internal
