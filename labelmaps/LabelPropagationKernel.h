#pragma once

#include <cstddef>

namespace Kalvenor::LabelPropagation {

/// One step of carrying a label frame along a displacement field. Every pixel has a position (two
/// floats in pixel units, `positions[2 p]` and `positions[2 p + 1]`); the field, read bilinearly at
/// the position clamped into the frame, moves it, and `out[p]` takes the label of `labels` at the
/// moved position truncated to its pixel, or 0 when the moved position lies outside the frame or is
/// not finite. With `accumulate` the moved positions replace the stored ones. Arithmetic is in
/// double precision.
struct Step {
    float const* field = nullptr;  ///< `channels` floats per pixel, world units; the first two are read
    std::size_t channels = 2;      ///< at least 2
    double toPixelX = 1.0;         ///< reciprocal pixel spacing of the field along x
    double toPixelY = 1.0;         ///< and along y
    int width = 0;                 ///< frame size, shared by field, labels, output and positions
    int height = 0;
    unsigned char const* labels = nullptr;
    unsigned char* out = nullptr;
    float* positions = nullptr;
    bool accumulate = false;
};

/// Which code runs a step: `Automatic` takes the vector code when the processor has it, `Portable`
/// always the plain loop. Both give bit-identical positions and labels.
enum class Kernel { Automatic, Portable };

void run(Step const& step, Kernel kernel = Kernel::Automatic);

/// Whether `Automatic` runs vector code on this processor.
bool vectorKernelAvailable();

}  // namespace Kalvenor::LabelPropagation
