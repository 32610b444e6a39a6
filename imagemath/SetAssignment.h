#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/core/threading/ThreadPool.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Selection.h"
#include "host/exprgl/DeviceChoice.h"
#include "host/exprgl/DispatchThread.h"
#include "imagemath/ImageAssignment.h"
#include "imagemath/SharedConversion.h"

namespace Kalvenor::ImageMath::internal {

template <typename E>
inline constexpr bool isSetLeaf = false;
template <typename T>
inline constexpr bool isSetLeaf<Array<SharedImageSet, T, false>> = true;

/// Why `expr` cannot be assigned image by image to the selected images of the output set; empty
/// when it can. Every set leaf must hold one image (used for every output image) or at least as
/// many as the output set, and for each selected image the leaves must fit the output image.
template <typename T, typename E>
std::string setAssignmentProblem(Array<SharedImageSet, T, false> const& out, E const& expr,
                                 Selection const& selection) {
    int const count = out.numImgs();
    std::string problem;
    forEachLeaf(expr, [&](auto const& leaf, bool) {
        if constexpr (isSetLeaf<std::decay_t<decltype(leaf)>>) {
            int const leafCount = leaf.numImgs();
            if (problem.empty() && leafCount != 1 && leafCount < count)
                problem = "an operand set holds " + std::to_string(leafCount) +
                          " images for an output set of " + std::to_string(count);
        }
    });
    for (int i = 0; i < count && problem.empty(); ++i) {
        if (!selection.isSelected(i, Selection::Everything)) continue;
        auto const outputLeaf = out.convertToSharedImgExpr(static_cast<unsigned long>(i));
        ImageDescriptor const output = outputLeaf.imgDesc();
        if (isDispatchablePixelType(output.pixelType)) problem = operandProblem(outputLeaf, output);
        if (problem.empty())
            problem = operandProblem(expr.convertToSharedImgExpr(static_cast<unsigned long>(i)), output);
        if (!problem.empty()) problem = "output image " + std::to_string(i) + ": " + problem;
    }
    return problem;
}

/// Assigns `expr` to every image of the output set that its selection includes (all of them when
/// nothing is selected explicitly), image i from image i of every operand set, or from its only
/// image. The leaves are checked for all selected images before any is written. An image that
/// `evaluateOnGPU` sends to the GPU is assigned at once on the calling thread; the others run as
/// tasks on a thread pool that lives for this one call, after the calling thread has brought the
/// memory copies up to date. Returns when every task has finished; the first exception of a task
/// is rethrown here.
template <typename T, typename E>
void assignSet(Array<SharedImageSet, T, false>& out, E const& expr) {
    int const count = out.numImgs();
    Selection const selection = out.container->selection();
    if (std::string const problem = setAssignmentProblem(out, expr, selection); !problem.empty()) {
        logRefusedAssignment(problem);
        return;
    }
    std::unique_ptr<Threading::ThreadPool> pool;
    for (std::int64_t i = 0; i < count; ++i) {
        if (!selection.isSelected(static_cast<int>(i), Selection::Everything)) continue;
        auto outputLeaf = out.convertToSharedImgExpr(static_cast<unsigned long>(i));
        auto imageExpr = expr.convertToSharedImgExpr(static_cast<unsigned long>(i));
        SharedImage& image = *outputLeaf.container;
        if (evaluateOnGPU(image, outputLeaf.deviceStrategy(), imageExpr.deviceStrategy())) {
            assignImage(outputLeaf, imageExpr);
            continue;
        }
        // Memory copies are brought up to date here, on the thread that may download them.
        dispatchPixelType(image.descriptor().pixelType, [&](auto tag) {
            (void)imageExpr.template convertToMemImgExpr<typename decltype(tag)::type>();
        });
        image.sync();
        std::function<void()> const task = [outputLeaf, imageExpr]() mutable {
            assignImage(outputLeaf, imageExpr);
        };
        dispatchThread(task, pool);
    }
    if (pool) pool->waitUntilFinished(0);
}

}  // namespace Kalvenor::ImageMath::internal
