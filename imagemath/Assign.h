#pragma once

#include <string>
#include <type_traits>

#include "imagemath/Array.h"
#include "imagemath/ImageAssignment.h"
#include "imagemath/OperandCheck.h"
#include "imagemath/SetAssignment.h"
#include "imagemath/TypedAssignment.h"

namespace Kalvenor::ImageMath {

/// A set leaf assigns to the selected images of its set, an image leaf to its image, a
/// memory-image leaf to its memory image; see `assignSet`, `assignImage` and `assignTyped`. A
/// memory-image assignment whose leaves do not fit writes nothing and is logged.
template <typename Container, typename T, bool B>
template <typename E>
Array<Container, T, B>& Array<Container, T, B>::operator=(ExprBaseTpl<E> const& expr) {
    if constexpr (std::is_same_v<Container, SharedImageSet>) {
        internal::assignSet(*this, expr.derived());
    } else if constexpr (std::is_same_v<Container, SharedImage>) {
        internal::assignImage(*this, expr.derived());
    } else {
        ImageDescriptor const output = imgDesc();
        std::string problem = internal::operandProblem(*this, output);
        if (problem.empty()) problem = internal::operandProblem(expr.derived(), output);
        if (problem.empty())
            internal::assignTyped(*this, expr.derived());
        else
            internal::logRefusedAssignment(problem);
    }
    return *this;
}

}  // namespace Kalvenor::ImageMath
