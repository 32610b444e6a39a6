#pragma once

#include <Eigen/Core>
#include <vector>

#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// GL half of a whole-image reduction: the host's offer to reduce the operand on the GPU. The
/// reduction supplies its operand's GL half and its operator.
class ReductionWrapperGlBase {
public:
    virtual ~ReductionWrapperGlBase() = default;

    /// True when `result` (and `positions`, when given) hold the finished reduction. The GPU path
    /// does not reduce yet: it declines and leaves both untouched, and the caller reduces on the
    /// processor.
    bool reduceGl(Eigen::VectorXd& result, std::vector<Eigen::Vector4i>* positions) const;

protected:
    ReductionWrapperGlBase() = default;
    ReductionWrapperGlBase(ReductionWrapperGlBase const&) = default;
    ReductionWrapperGlBase& operator=(ReductionWrapperGlBase const&) = delete;

    virtual GlExprInterface const& reductionOperand() const = 0;
    virtual ImgOps::BinaryImgOpGl const& reductionOp() const = 0;
};

}  // namespace Kalvenor::ImageMath::internal
