#pragma once

#include <omp.h>

#include <Eigen/Core>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/image/PixelType.h"
#include "host/data/model/Selection.h"
#include "host/exprgl/GetVoidArrays.h"
#include "host/exprgl/ReductionWrapperGlBase.h"
#include "host/exprgl/Vec4Argmax.h"
#include "imagemath/ChannelNodeConversion.h"
#include "imagemath/Evaluator.h"
#include "imagemath/ImgOps.h"
#include "imagemath/MemConversion.h"
#include "imagemath/OperandCheck.h"
#include "imagemath/StaticBlock.h"
#include "imagemath/TypedAssignment.h"

namespace Kalvenor::ImageMath::internal {

/// A whole-image reduction: folds an expression over every pixel of its image into one double per
/// channel, optionally with the pixel position where each channel's value is reached.
class ReductionWrapperBase {
public:
    /// The value a channel reports when no pixel gave a value above it (no pixels, or only NaN and
    /// -infinity): the lowest finite double.
    static constexpr double noValue = std::numeric_limits<double>::lowest();

    virtual ~ReductionWrapperBase() = default;

    virtual GlExprInterface const& operand() const = 0;
    virtual GlExprInterface& operand() = 0;
    virtual ImgOps::BinaryImgOpGl const& op() const = 0;
    /// One entry per channel of the operand's descriptor. With `positions`, one (x, y, z, 0) per
    /// channel is appended to it, the first pixel in storage order where the channel's value was
    /// reached ((-1, -1, -1, 0) for a channel that reports `noValue`).
    virtual Eigen::VectorXd eval(std::vector<Eigen::Vector4i>* positions) const = 0;

    /// A reduced value truncated toward zero to an integer; empty for `noValue`, NaN and values
    /// outside the 32-bit range, which no integer stands for.
    static std::optional<int> truncated(double value) {
        if (!(value > -2147483649.0 && value < 2147483648.0)) return std::nullopt;
        return static_cast<int>(value);
    }

protected:
    explicit ReductionWrapperBase(Selection selection) : m_selection(std::move(selection)) {}
    ReductionWrapperBase(ReductionWrapperBase const&) = default;
    ReductionWrapperBase& operator=(ReductionWrapperBase const&) = delete;

private:
    Selection m_selection;
};

/// GL half of the reductions: no data of its own; the host's base offers the GPU reduction.
class ReductionWrapperGl : public ReductionWrapperGlBase {
protected:
    ReductionWrapperGl() = default;
    ReductionWrapperGl(ReductionWrapperGl const&) = default;
};

/// Whether a tree reads only memory images, so that it is reduced as it is; otherwise it holds
/// leaves over shared images and is converted first.
template <typename E>
inline constexpr bool isMemoryExpr = std::is_same_v<MemExprT<E, float>, E>;

/// The maximum per channel (`Op` = `ImgOps::max`) of an expression E over the pixels of its
/// descriptor. Holds a copy of the tree; the images are read in place and never copied.
///
/// Pixel i of an image of width W and height H is (i mod W, (i / W) mod H, i / (W H)); channel c
/// of it is evaluated at element index i C + c and position (x, y, z, c).
template <typename Op, typename E>
class ReductionWrapperTpl : public ReductionWrapperBase, public ReductionWrapperGl {
    static_assert(std::is_same_v<Op, ImgOps::max>, "whole-image reductions take the maximum");

public:
    ReductionWrapperTpl(E const& operand, Selection const& selection)
        : ReductionWrapperBase(selection), m_operand(operand), m_op(), m_selection(selection) {}

    GlExprInterface const& operand() const override { return m_operand; }
    GlExprInterface& operand() override { return m_operand; }
    ImgOps::BinaryImgOpGl const& op() const override { return m_op; }

    Eigen::VectorXd eval(std::vector<Eigen::Vector4i>* positions) const override {
        if constexpr (isMemoryExpr<E>)
            return evalImplTypedImage(positions);
        else
            return evalImplSharedImage(positions);
    }

    /// The tree converted for the pixel type of its first leaf of run-time type (or of its
    /// descriptor) and reduced on the processor, unless the GPU reduction has done it. The leaves
    /// are checked before either runs, so that where the images live never changes the outcome:
    /// a tree whose leaves do not fit is logged and reduces to `noValue` in every channel. A pixel
    /// type without memory type leaves the result as the GPU attempt left it.
    Eigen::VectorXd evalImplSharedImage(std::vector<Eigen::Vector4i>* positions) const {
        Eigen::VectorXd result;
        ImageDescriptor const descriptor = m_operand.imgDesc();
        std::vector<GlExprInterface const*> const voidArrays = getVoidArrays(m_operand);
        int const pixelType = voidArrays.empty() ? descriptor.pixelType
                                                 : voidArrays.front()->exprInterface().imgDesc().pixelType;
        if (isDispatchablePixelType(pixelType)) {
            ImageDescriptor read = descriptor;
            read.pixelType = pixelType;
            if (std::string const problem = operandProblem(m_operand, read); !problem.empty()) {
                logRefusedReduction(problem);
                return Eigen::VectorXd::Constant(std::max(descriptor.channels, 0), noValue);
            }
        }
        if (reduceGl(result, positions)) return result;
        dispatchPixelType(pixelType, [&](auto tag) {
            using U = typename decltype(tag)::type;
            auto const converted = m_operand.template convertToMemImgExpr<U>();
            ReductionWrapperTpl<Op, std::decay_t<decltype(converted)>> const typed(converted, Selection());
            result = typed.evalImplTypedImage(positions);
        });
        return result;
    }

    /// The processor reduction of a tree over memory images: channel by channel in parallel
    /// without positions, in one scan in storage order with them. A tree whose leaves do not fit
    /// its descriptor is logged and reduces to `noValue` in every channel, reading no pixel.
    Eigen::VectorXd evalImplTypedImage(std::vector<Eigen::Vector4i>* positions) const {
        ImageDescriptor const descriptor = m_operand.imgDesc();
        int const channels = std::max(descriptor.channels, 0);
        Eigen::VectorXd result = Eigen::VectorXd::Constant(channels, noValue);
        std::int64_t pixels = 0;
        if (descriptor.width > 0 && descriptor.height > 0 && descriptor.slices > 0)
            pixels = std::int64_t(descriptor.width) * descriptor.height * descriptor.slices;
        if (std::string const problem = operandProblem(m_operand, descriptor); !problem.empty()) {
            logRefusedReduction(problem);
            pixels = 0;
        }
        auto const reduce = [&](auto evaluator) {
            if (positions)
                scanWithPositions(evaluator, descriptor, pixels, result, *positions);
            else
                for (int c = 0; c < channels; ++c)
                    result[c] = channelMaximum(evaluator, descriptor, pixels, c, result[c]);
        };
        if (readsStoredValuesOnly(m_operand))
            reduce(Evaluator<E, false>(m_operand));
        else
            reduce(Evaluator<E, true>(m_operand));
        return result;
    }

private:
    /// The position of pixel i and, by `advance`, of the pixels after it in storage order,
    /// without a division per pixel.
    struct PixelCursor {
        PixelCursor(ImageDescriptor const& descriptor, std::int64_t i)
            : width(descriptor.width),
              height(descriptor.height),
              position(int(i % width), int((i / width) % height), int(i / (std::int64_t(width) * height)),
                       0) {}
        void advance() {
            if (++position[0] < width) return;
            position[0] = 0;
            if (++position[1] < height) return;
            position[1] = 0;
            ++position[2];
        }
        /// Moves `count` pixels on, to the end of the row at most.
        void advance(int count) {
            position[0] += count - 1;
            advance();
        }
        int width;
        int height;
        Eigen::Vector4i position;
    };

    static void logRefusedReduction(std::string const& reason) {
        KALVENOR_LOG(Log::Error, "ImageMath", "Image expression not reduced: " + reason);
    }

    /// Channel c of the pixel at the cursor, pixel index i.
    template <typename Prepared>
    [[gnu::always_inline]] static double valueAt(Prepared& evaluator, PixelCursor& cursor, int channels,
                                                 std::int64_t i, int c) {
        cursor.position[3] = c;
        return static_cast<double>(evaluator.value(i * channels + c, cursor.position));
    }

    /// Each thread keeps its own maximum from -infinity (NaN never replaces it) and merges it into
    /// the shared one once, by compare-and-swap, unless the shared value is greater. Each thread
    /// evaluates with its own copy of the evaluator; a tree that reads no position skips the cursor.
    template <typename Prepared>
    static double channelMaximum(Prepared const& prepared, ImageDescriptor const& descriptor,
                                 std::int64_t pixels, int c, double start) {
        std::atomic<double> shared(start);
        int const channels = descriptor.channels;
        // A thread's copy of the evaluator may allocate (its leaves' channel lists).
        Threading::RegionFailure failure;
#pragma omp parallel num_threads(Threading::ParallelTeam::size(pixels))
        failure.run([&] {
            Prepared evaluator = prepared;
            StaticBlock const block = StaticBlock::of(pixels, omp_get_num_threads(), omp_get_thread_num());
            double local = -std::numeric_limits<double>::infinity();
            if (block.size > 0) {
                std::int64_t const end = block.begin + block.size;
                if constexpr (computesRuns<Prepared>) {
                    // Runs along the rows; channel c of pixel i is element i * channels + c.
                    PixelCursor cursor(descriptor, block.begin);
                    cursor.position[3] = c;
                    for (std::int64_t i = block.begin; i < end;) {
                        int const count = static_cast<int>(std::min<std::int64_t>(
                            std::min(Run::runLength, cursor.width - cursor.position[0]), end - i));
                        bool const contiguous =
                            evaluator.prepare(Run{i * channels + c, channels, cursor.position, count});
                        forEachInRun(contiguous, count, [&](auto contiguous, int k) {
                            double const value =
                                static_cast<double>(evaluator.template at<decltype(contiguous)::value>(k));
                            if (value > local) local = value;
                        });
                        i += count;
                        cursor.advance(count);
                    }
                } else if constexpr (!Prepared::readsPosition) {
                    Eigen::Vector4i const unread(0, 0, 0, c);
                    for (std::int64_t i = block.begin; i < end; ++i) {
                        double const value = static_cast<double>(evaluator.value(i * channels + c, unread));
                        if (value > local) local = value;
                    }
                } else {
                    PixelCursor cursor(descriptor, block.begin);
                    for (std::int64_t i = block.begin; i < end; ++i, cursor.advance()) {
                        double const value = valueAt(evaluator, cursor, channels, i, c);
                        if (value > local) local = value;
                    }
                }
            }
            double current = shared.load();
            while (!(current > local) && !shared.compare_exchange_weak(current, local)) {
            }
        });
        failure.rethrow();
        return shared.load();
    }

    template <typename Prepared>
    static void scanWithPositions(Prepared& evaluator, ImageDescriptor const& descriptor, std::int64_t pixels,
                                  Eigen::VectorXd& result, std::vector<Eigen::Vector4i>& positions) {
        int const channels = static_cast<int>(result.size());
        std::vector<Eigen::Vector4d> best(channels, Eigen::Vector4d::Constant(noValue));
        std::vector<Eigen::Vector4d> candidates(channels);
        if (pixels > 0) {
            PixelCursor cursor(descriptor, 0);
            for (std::int64_t i = 0; i < pixels; ++i, cursor.advance()) {
                for (int c = 0; c < channels; ++c) {
                    double const value = valueAt(evaluator, cursor, channels, i, c);
                    candidates[c] =
                        Eigen::Vector4d(cursor.position[0], cursor.position[1], cursor.position[2], value);
                }
                vec4argmax(best, candidates);
            }
        }
        positions.reserve(positions.size() + channels);
        for (int c = 0; c < channels; ++c) {
            result[c] = best[c][3];
            // A candidate that was never replaced holds no pixel.
            bool const reached = best[c][0] != noValue;
            positions.emplace_back(reached ? int(best[c][0]) : -1, reached ? int(best[c][1]) : -1,
                                   reached ? int(best[c][2]) : -1, 0);
        }
    }

    GlExprInterface const& reductionOperand() const override {
        return m_operand;
    }
    ImgOps::BinaryImgOpGl const& reductionOp() const override {
        return m_op;
    }

    E m_operand;
    Op m_op;
    Selection m_selection;
};

}  // namespace Kalvenor::ImageMath::internal

namespace Kalvenor::ImageMath {

/// The maximum over all pixels of an expression, per channel: a reduction holding a copy of the
/// tree, evaluated by its `eval` (with or without the positions where the maxima lie).
template <typename E>
internal::ReductionWrapperTpl<ImgOps::max, E> maxOverPixels(ExprBaseTpl<E> const& expr) {
    return internal::ReductionWrapperTpl<ImgOps::max, E>(expr.derived(), Selection());
}

}  // namespace Kalvenor::ImageMath
