#pragma once

#include <vector>

#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// The GL halves of the leaves of the tree whose pixel type is known only at run time, in walk
/// order (left operand first).
std::vector<GlExprInterface const*> getVoidArrays(GlExprInterface const& root);

}  // namespace Kalvenor::ImageMath::internal
