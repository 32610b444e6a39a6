#pragma once

namespace Kalvenor {

/// Tag of `Morpho::apply`: the minimum over the kernel (erosion).
struct ErodeByBlock2D {};
/// Tag of `Morpho::apply`: the maximum over the kernel (dilation).
struct DilateByBlock2D {};

/// Grey-level erosion and dilation of a row-major 2D image with a diamond (|dx| + |dy| <= radius)
/// or disc (dx^2 + dy^2 <= radius^2) kernel. Pixels outside the image take no part (they count
/// neither as 0 nor as any other value), so a region touching the border does not erode from there.
/// The work is cut into square tiles of side max(2 radius + 1, 32), rows of tiles shared among
/// OpenMP threads; the result does not depend on the tiling or the thread count.
template <typename T>
struct Morpho {
    /// `in` and `out` are distinct buffers of `width` x `height` values; a negative radius acts as 0.
    template <typename Operation>
    static void apply(T const* in, T* out, int width, int height, int radius, bool diamond);
};

extern template struct Morpho<float>;
extern template void Morpho<float>::apply<ErodeByBlock2D>(float const*, float*, int, int, int, bool);
extern template void Morpho<float>::apply<DilateByBlock2D>(float const*, float*, int, int, int, bool);

}  // namespace Kalvenor
