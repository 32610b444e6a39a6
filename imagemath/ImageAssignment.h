#pragma once

#include <memory>
#include <string>

#include "host/core/log/Log.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImage.h"
#include "imagemath/Array.h"
#include "imagemath/MemConversion.h"
#include "imagemath/OperandCheck.h"
#include "imagemath/TypedAssignment.h"

namespace Kalvenor::ImageMath::internal {

inline constexpr char const* logCategory = "ImageMath";

/// Logs why an assignment writes nothing.
inline void logRefusedAssignment(std::string const& reason) {
    KALVENOR_LOG(Log::Error, logCategory, "Image expression not assigned: " + reason);
}

/// Why the output leaf and the tree's leaves cannot be assigned image by image to an output of
/// descriptor `output`; empty when they can, or when the output's pixel type has no memory type.
template <typename X, typename E>
std::string imageAssignmentProblem(Array<SharedImage, X, false> const& out, E const& expr,
                                   ImageDescriptor const& output) {
    if (!isDispatchablePixelType(output.pixelType)) return {};
    std::string problem = operandProblem(out, output);
    if (problem.empty()) problem = operandProblem(expr, output);
    return problem;
}

/// Assigns `expr` to the output leaf's image. The leaves are checked against the output image
/// first (`operandProblem`), whichever device then computes, so that whether images have GPU
/// copies never changes the outcome. The host's GPU path is then offered the whole assignment;
/// when it declines, the memory copy's pixel type selects the typed form U of the tree (half float
/// computes as float), and the converted tree is checked for missing memory images and evaluated
/// into the memory copy, which is then marked as changed. A pixel type without memory type writes
/// nothing but still marks the copy. An output without memory copy, or a tree whose leaves do not
/// fit, writes nothing, marks nothing and is logged.
template <typename X, typename E>
void assignImage(Array<SharedImage, X, false>& out, E const& expr) {
    if (std::string const problem = imageAssignmentProblem(out, expr, out.container->descriptor());
        !problem.empty()) {
        logRefusedAssignment(problem);
        return;
    }
    if (out.assignGl(expr)) return;
    std::shared_ptr<MemImage> const memory = out.container->sharedMem();
    if (!memory) {
        logRefusedAssignment("the output image has no memory image");
        return;
    }
    bool written = true;
    if (std::string const problem = imageAssignmentProblem(out, expr, memory->descriptor());
        !problem.empty()) {
        logRefusedAssignment(problem);
        return;
    }
    dispatchPixelType(memory->typeId(), [&](auto tag) {
        using U = typename decltype(tag)::type;
        auto const typedExpr = expr.template convertToMemImgExpr<U>();
        auto typedOut = out.template convertToMemImgExpr<U>();
        std::string problem = operandProblem(typedOut, memory->descriptor());
        if (problem.empty()) problem = operandProblem(typedExpr, memory->descriptor());
        if (!problem.empty()) {
            logRefusedAssignment(problem);
            written = false;
            return;
        }
        assignTyped(typedOut, typedExpr);
    });
    if (written) out.container->setDirtyMem();
}

}  // namespace Kalvenor::ImageMath::internal
