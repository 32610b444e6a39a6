#pragma once

#include <omp.h>

#include <Eigen/Core>
#include <algorithm>
#include <cstdint>

#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/image/TypedImage.h"
#include "imagemath/Array.h"
#include "imagemath/ChannelEvaluator.h"
#include "imagemath/CoordinatesEvaluator.h"
#include "imagemath/Evaluator.h"
#include "imagemath/StaticBlock.h"
#include "imagemath/StoreValue.h"
#include "imagemath/UnaryOpEvaluator.h"

namespace Kalvenor::ImageMath::internal {

/// Elements computed at a time. Trees that evaluate runs compute them into a buffer of the thread
/// before they are stored: the computing loop then writes memory that no operand reads, so it
/// vectorises, and the copy is cheap.
inline constexpr int storeChunk = 512;

/// The instructions an assignment computes with: the widest vectors that the processor runs, or
/// the x86-64 baseline alone. Both give the same elements, bit for bit.
enum class Instructions { Widest, Baseline };

/// Placed before a loop whose iterations are independent, whatever its pointers may alias.
#if defined(__clang__)
#define KALVENOR_IMAGEMATH_INDEPENDENT_ELEMENTS _Pragma("clang loop vectorize(assume_safety)")
#elif defined(__GNUC__)
#define KALVENOR_IMAGEMATH_INDEPENDENT_ELEMENTS _Pragma("GCC ivdep")
#else
#define KALVENOR_IMAGEMATH_INDEPENDENT_ELEMENTS
#endif

/// The element of T stored for a value of a tree's root: `storeValue`, with no fraction to round
/// for values that are whole numbers (`Whole`).
template <typename T, bool Whole, typename V>
[[gnu::always_inline]] inline T storedElement(V value, bool useStoredValues, double shift, double scale) {
    if (!useStoredValues) return storeValue<T>(value, false, shift, scale);
    if constexpr (Whole && std::is_integral_v<T> && std::is_floating_point_v<V>)
        return wholeToInteger<T>(static_cast<double>(value));
    else
        return convertToPixel<T>(value);
}

/// Computes `count` (at most `storeChunk`) elements from `first` on, the element k at the position
/// `start` moved k pixels along x, and stores them.
template <typename T, typename Prepared>
[[gnu::always_inline]] inline void storeRun(Prepared& evaluator, T* elements, std::int64_t first, int count,
                                            Eigen::Vector4i const& start, bool useStoredValues, double shift,
                                            double scale) {
    // An int counter keeps x = start + k and the indices derived from it affine for the vectoriser.
    constexpr bool Whole = yieldsWholeNumbers<Prepared>;
    if constexpr (computesRuns<Prepared>) {
        T buffer[storeChunk];
        for (int done = 0; done < count; done += Run::runLength) {
            int const length = std::min(Run::runLength, count - done);
            bool const contiguous = evaluator.prepare(
                Run{first + done, 1, Eigen::Vector4i(start[0] + done, start[1], start[2], start[3]), length});
            T* const stored = buffer + done;
            forEachInRun(contiguous, length, [&](auto contiguous, int k) {
                stored[k] = storedElement<T, Whole>(evaluator.template at<decltype(contiguous)::value>(k),
                                                    useStoredValues, shift, scale);
            });
        }
        std::copy(buffer, buffer + count, elements + first);
    } else {
        // Without runs every node reads the leaves' elements at the element's own index alone: each
        // element is computed from elements that no other element of the loop stores, even where
        // the output is an operand, so it is written in place (the loop has no dependence between
        // elements, which the pragma tells the vectoriser), sparing the buffer and its copy.
        T* const stored = elements + first;
        if (useStoredValues) {
            KALVENOR_IMAGEMATH_INDEPENDENT_ELEMENTS
            for (int k = 0; k < count; ++k)
                stored[k] = storedElement<T, Whole>(
                    evaluator.value(first + k, Eigen::Vector4i(start[0] + k, start[1], start[2], start[3])),
                    true, shift, scale);
        } else {
            KALVENOR_IMAGEMATH_INDEPENDENT_ELEMENTS
            for (int k = 0; k < count; ++k)
                stored[k] = storeValue<T>(
                    evaluator.value(first + k, Eigen::Vector4i(start[0] + k, start[1], start[2], start[3])),
                    false, shift, scale);
        }
    }
}

/// What every thread of an assignment needs to store its block of slices.
template <typename T, typename Prepared>
struct SliceStores {
    Prepared const& prepared;
    T* elements;
    int width;
    int height;
    int channels;
    std::int64_t sliceElements;
    bool useStoredValues;
    double shift;
    double scale;
    bool outputIsOperand;

    /// Computes and stores the elements of the slices of `block` with the thread's own evaluator.
    [[gnu::always_inline]] inline void store(StaticBlock const& block) const {
        Prepared evaluator = prepared;
        if constexpr (!Prepared::readsPosition) {
            // Every leaf reads element i alone, so computing a run before storing it changes nothing.
            std::int64_t const end = (block.begin + block.size) * sliceElements;
            for (std::int64_t i = block.begin * sliceElements; i < end; i += storeChunk)
                storeRun(evaluator, elements, i, int(std::min<std::int64_t>(storeChunk, end - i)),
                         Eigen::Vector4i::Zero(), useStoredValues, shift, scale);
        } else if (channels == 1) {
            // One element per pixel: the nodes across channels read other elements of the same pixel
            // of other images only, so runs along x may be computed before they are stored.
            for (std::int64_t z = block.begin; z < block.begin + block.size; ++z) {
                for (int y = 0; y < height; ++y) {
                    std::int64_t const row = (z * height + y) * width;
                    for (int x = 0; x < width; x += storeChunk)
                        storeRun(evaluator, elements, row + x, std::min(storeChunk, width - x),
                                 Eigen::Vector4i(x, y, int(z), 0), useStoredValues, shift, scale);
                }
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
                            // Values kept from the elements stored before may be stale then.
                            if (outputIsOperand) evaluator = prepared;
                            elements[i] = storedElement<T, yieldsWholeNumbers<Prepared>>(
                                evaluator.value(i, position), useStoredValues, shift, scale);
                        }
                    }
                }
            }
        }
    }
};

/// `SliceStores::store` compiled for the processors of the x86-64 baseline.
template <typename T, typename Prepared>
void storeSlices(SliceStores<T, Prepared> const& stores, StaticBlock const& block) {
    stores.store(block);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KALVENOR_IMAGEMATH_AVX2 1
/// `SliceStores::store` compiled for processors with AVX2: the same operations on vectors twice as
/// wide. No fused multiply-add is enabled, so every element is rounded as in the baseline form.
template <typename T, typename Prepared>
[[gnu::target("avx2")]] void storeSlicesAvx2(SliceStores<T, Prepared> const& stores,
                                             StaticBlock const& block) {
    stores.store(block);
}

/// Whether the processor and the system run AVX2 instructions; asked once.
inline bool hasAvx2() {
    // The features are read here, in case an assignment runs before the library's constructors.
    static bool const available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
    return available;
}
#endif

/// `assignTyped` with the evaluator of `MapsValues`.
template <bool MapsValues, typename T, typename E>
void assignTypedWith(Array<TypedImage<T>, T, false>& out, E const& expr,
                     [[maybe_unused]] Instructions instructions) {
    TypedImage<T>& image = *out.container;
    ImageDescriptor const& descriptor = image.descriptor();
    int const width = descriptor.width;
    int const height = descriptor.height;
    int const slices = descriptor.slices;
    int const channels = descriptor.channels;
    if (width <= 0 || height <= 0 || slices <= 0 || channels <= 0) return;

    std::int64_t const sliceElements = std::int64_t(width) * height * channels;
    double const shift = descriptor.shift;
    double const scale = descriptor.scale;
    using Prepared = Evaluator<E, MapsValues>;
    bool const useStoredValues = out.ignoreShiftScale || (storesUnmappedAsIs<T, typename Prepared::Value> &&
                                                          shift == 0.0 && scale == 1.0);
    Prepared const prepared(expr);
    bool outputIsOperand = false;
    forEachLeaf(expr, [&](auto const& node, bool) {
        if constexpr (isImageLeaf<std::decay_t<decltype(node)>>)
            outputIsOperand = outputIsOperand || static_cast<void const*>(node.container) == &image;
    });
    SliceStores<T, Prepared> const slicesStores{prepared, image.pointer(), width,           height,
                                                channels, sliceElements,   useStoredValues, shift,
                                                scale,    outputIsOperand};
#if KALVENOR_IMAGEMATH_AVX2
    bool const avx2 = instructions == Instructions::Widest && hasAvx2();
#endif

    std::int64_t const elements = std::int64_t(slices) * std::int64_t(sliceElements);
    // A thread's copy of the evaluator may allocate (its leaves' channel lists).
    Threading::RegionFailure failure;
#pragma omp parallel num_threads(slices > 8 ? Threading::ParallelTeam::size(elements) : 1)
    failure.run([&] {
        StaticBlock const block = StaticBlock::of(slices, omp_get_num_threads(), omp_get_thread_num());
#if KALVENOR_IMAGEMATH_AVX2
        if (avx2)
            storeSlicesAvx2(slicesStores, block);
        else
#endif
            storeSlices(slicesStores, block);
    });
    failure.rethrow();
}

/// Writes the value of `expr` into every element of the output leaf's memory image: one OpenMP
/// region over the slices, threaded only for volumes of more than 8 slices (on a team for their
/// elements, see `Threading::ParallelTeam`), each thread taking one contiguous block of slices
/// (`StaticBlock`). Each element is computed from the operands'
/// elements at the same index and position before it is stored, so an output that is also an
/// operand is updated from its own earlier values. The tree's evaluator is made once, before the
/// region, and copied by each thread; a tree that reads no position runs one flat loop over the
/// thread's elements, an output of one channel runs along rows, and a tree whose leaves all read
/// stored values skips their mapping. `instructions` chooses the instruction set (the elements
/// are the same with each).
///
/// Preconditions, checked by the callers: the output and every leaf have an image of their pixel
/// type, and every leaf read at the output's index has the output's size and channel count.
template <typename T, typename E>
void assignTyped(Array<TypedImage<T>, T, false>& out, E const& expr,
                 Instructions instructions = Instructions::Widest) {
    if (readsStoredValuesOnly(expr))
        assignTypedWith<false>(out, expr, instructions);
    else
        assignTypedWith<true>(out, expr, instructions);
}

}  // namespace Kalvenor::ImageMath::internal
