/*
 * Returns false unconditionally, consulting neither operand nor operator and writing neither
 * output.
 */
#include "host/exprgl/ReductionWrapperGlBase.h"

namespace Kalvenor::ImageMath::internal {

bool ReductionWrapperGlBase::reduceGl(Eigen::VectorXd&, std::vector<Eigen::Vector4i>*) const {
    return false;
}

}  // namespace Kalvenor::ImageMath::internal
