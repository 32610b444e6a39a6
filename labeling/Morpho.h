#pragma once

namespace Kalvenor {

/// Tag of `Morpho::apply`: the minimum over the kernel (erosion).
struct ErodeByBlock2D {};
/// Tag of `Morpho::apply`: the maximum over the kernel (dilation).
struct DilateByBlock2D {};

/// Grey-level erosion and dilation of a row-major 2D image with a diamond (|dx| + |dy| <= radius)
/// or disc (dx^2 + dy^2 <= radius^2) kernel. Pixels outside the image take no part (they count
/// neither as 0 nor as any other value), so a region touching the border does not erode from there.
///
/// The work is cut into square tiles of side max(2 radius + 1, 32), rows of tiles shared among
/// OpenMP threads (static schedule); every output pixel is written by one thread only, and the
/// result does not depend on the tiling or the thread count. The kernel is taken apart into its
/// rows: each input row is widened step by step into the horizontal runs the kernel rows need, and
/// every run goes straight into the output rows that use it. So each thread holds one row of one
/// tile (at most the frame's width in values), whatever the radius; the work per pixel grows with
/// the radius, not with its square. Radii beyond (width - 1) + (height - 1) reach every pixel from
/// every pixel and act as that radius.
template <typename T>
struct Morpho {
    /// `in` and `out` are distinct buffers of `width` x `height` values; a negative radius acts as 0.
    /// False, with `out` untouched, for null buffers or sizes below 1, and when the working memory
    /// cannot be had; never throws.
    template <typename Operation>
    static bool apply(T const* in, T* out, int width, int height, int radius, bool diamond);
};

extern template struct Morpho<float>;
extern template bool Morpho<float>::apply<ErodeByBlock2D>(float const*, float*, int, int, int, bool);
extern template bool Morpho<float>::apply<DilateByBlock2D>(float const*, float*, int, int, int, bool);

}  // namespace Kalvenor
