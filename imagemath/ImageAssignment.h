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

/// Assigns `expr` to the output leaf's image. The host's GPU path is offered the whole assignment
/// first; when it declines, the tree's leaves are checked against the memory copy
/// (`operandProblem`), the copy's pixel type selects the typed form U of the tree (half float
/// computes as float), and the converted tree is checked for missing memory images and evaluated
/// into the memory copy, which is then marked as changed. A pixel type without memory type writes
/// nothing but still marks the copy. An output without memory copy, or a tree whose leaves do not
/// fit, writes nothing, marks nothing and is logged.
template <typename X, typename E>
void assignImage(Array<SharedImage, X, false>& out, E const& expr) {
    if (out.assignGl(expr)) return;
    std::shared_ptr<MemImage> const memory = out.container->sharedMem();
    if (!memory) {
        logRefusedAssignment("the output image has no memory image");
        return;
    }
    bool written = true;
    if (isDispatchablePixelType(memory->typeId())) {
        if (std::string const problem = operandProblem(expr, memory->descriptor()); !problem.empty()) {
            logRefusedAssignment(problem);
            return;
        }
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
