#pragma once

#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/InnerNodeGl.h"

namespace Kalvenor::ImageMath::internal {

/// GL half of every binary operation node: combines the GLSL texts of the two operands through the
/// operator functor's text, in the form that the functor's text needs (`BinaryImgOpGl::TextForm`).
///
/// Operand values in GLSL are int or float scalars (scalar leaves) or int or float 4-vectors (one
/// component per channel). Operator texts compose as they are; vector functions get both operands
/// as float 4-vectors; scalar logic is applied per channel by a helper function that the node
/// names in the naming pass (one per functor class) and declares among its variable definitions.
class BinaryOpGl : public InnerNodeGl {
public:
    /// The node's operands and operator, supplied by the node.
    virtual GlExprInterface& lhs() = 0;
    virtual GlExprInterface const& lhs() const = 0;
    virtual GlExprInterface& rhs() = 0;
    virtual GlExprInterface const& rhs() const = 0;
    virtual ImgOps::BinaryImgOpGl const& op() const = 0;

    std::string evalString(bool tag) const override;
    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const override;
    void getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                   std::string const& prefix) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;

    /// Name of the per-channel helper function; "uninitialized" until named, and only used for
    /// scalar-logic functors.
    std::string const& helperName() const { return m_helperName; }

protected:
    BinaryOpGl() = default;
    /// A copy starts with fresh naming state.
    BinaryOpGl(BinaryOpGl const&) : InnerNodeGl() {}
    BinaryOpGl& operator=(BinaryOpGl const&) = delete;

private:
    std::string helperDefinition() const;

    mutable std::string m_helperName = "uninitialized";
    mutable bool m_ownsHelper = false;
};

}  // namespace Kalvenor::ImageMath::internal
