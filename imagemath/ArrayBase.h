#pragma once

#include "imagemath/ExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// Expression side of the image leaves.
class ArrayBase : public ExprInterface {
protected:
    ArrayBase() = default;
    ArrayBase(ArrayBase const&) = default;
    ArrayBase& operator=(ArrayBase const&) = default;
};

}  // namespace Kalvenor::ImageMath::internal
