#pragma once

#include <omp.h>

#include <Eigen/Core>
#include <cstdint>

#include "host/data/image/TypedImage.h"
#include "imagemath/Array.h"
#include "imagemath/ChannelEvaluator.h"
#include "imagemath/CoordinatesEvaluator.h"
#include "imagemath/Evaluator.h"
#include "imagemath/StaticBlock.h"
#include "imagemath/StoreValue.h"
#include "imagemath/UnaryOpEvaluator.h"

namespace Kalvenor::ImageMath::internal {

/// Writes the value of `expr` into every element of the output leaf's memory image: one OpenMP
/// region over the slices, threaded only for volumes of more than 8 slices, each thread taking one
/// contiguous block of slices (`StaticBlock`). Each element is computed from the operands'
/// elements at the same index and position before it is stored, so an output that is also an
/// operand is updated from its own earlier values. The tree's evaluator is made once, before the
/// region; a tree that reads no position runs one flat loop over the thread's elements.
///
/// Preconditions, checked by the callers: the output and every leaf have an image of their pixel
/// type, and every leaf read at the output's index has the output's size and channel count.
template <typename T, typename E>
void assignTyped(Array<TypedImage<T>, T, false>& out, E const& expr) {
    TypedImage<T>& image = *out.container;
    ImageDescriptor const& descriptor = image.descriptor();
    int const width = descriptor.width;
    int const height = descriptor.height;
    int const slices = descriptor.slices;
    int const channels = descriptor.channels;
    if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0) return;

    std::int64_t const sliceElements = std::int64_t(width) * height * channels;
    T* const elements = image.pointer();
    bool const useStoredValues = out.ignoreShiftScale;
    double const shift = descriptor.shift;
    double const scale = descriptor.scale;
    Evaluator<E> const evaluator(expr);

#pragma omp parallel if (slices > 8)
    {
        StaticBlock const block = StaticBlock::of(slices, omp_get_num_threads(), omp_get_thread_num());
        if constexpr (!Evaluator<E>::readsPosition) {
            Eigen::Vector4i const unread = Eigen::Vector4i::Zero();
            std::int64_t const end = (block.begin + block.size) * sliceElements;
            if (useStoredValues) {
                for (std::int64_t i = block.begin * sliceElements; i < end; ++i)
                    elements[i] = convertToPixel<T>(evaluator.value(i, unread));
            } else {
                for (std::int64_t i = block.begin * sliceElements; i < end; ++i)
                    elements[i] = storeValue<T>(evaluator.value(i, unread), false, shift, scale);
            }
        } else {
            for (std::int64_t z = block.begin; z < block.begin + block.size; ++z) {
                std::int64_t i = z * sliceElements;
                Eigen::Vector4i position(0, 0, int(z), 0);
                for (int y = 0; y < height; ++y) {
                    position[1] = y;
                    for (int x = 0; x < width; ++x) {
                        position[0] = x;
                        for (int c = 0; c < channels; ++c, ++i) {
                            position[3] = c;
                            elements[i] =
                                storeValue<T>(evaluator.value(i, position), useStoredValues, shift, scale);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace Kalvenor::ImageMath::internal
