#pragma once

#include "host/exprgl/InnerNodeGl.h"
#include "host/exprgl/Naming.h"
#include "imagemath/UnaryOpBase.h"

namespace Kalvenor::ImageMath::internal {

/// GL half of every unary operator node: the operator's text around the operand's text. Naming,
/// declarations and arguments are the operand's alone (`InnerNodeGl` over the one child).
///
/// Holds no data: it reaches its node by a cross-cast to the node's `UnaryOpBase`.
class UnaryOpGl : public InnerNodeGl {
public:
    std::string evalString(bool tag) const override {
        if (tag) tagAndAssignNamesHelper(*this, "");
        return node().op().evalString(node().operand().evalString(false));
    }

    std::vector<GlExprInterface*> children() override {
        return {&dynamic_cast<UnaryOpBase&>(*this).operand()};
    }
    std::vector<GlExprInterface const*> children() const override { return {&node().operand()}; }

protected:
    UnaryOpGl() = default;
    UnaryOpGl(UnaryOpGl const&) = default;
    UnaryOpGl& operator=(UnaryOpGl const&) = delete;

private:
    UnaryOpBase const& node() const { return exprInterface<UnaryOpBase>(); }
};

}  // namespace Kalvenor::ImageMath::internal
