/*
 * Passes each shader step on to the direct operands in `children()` order, so the naming,
 * declaration and argument walks all meet the operands in the same sequence.
 */
#include "host/exprgl/InnerNodeGl.h"

#include "host/exprgl/ConstantGl.h"

namespace Kalvenor::ImageMath::internal {

void InnerNodeGl::tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const {
    for (GlExprInterface const* child : children()) {
        // Set on each pass before the constant is named, replacing the rounding it held. Constants
        // deeper down get theirs when their own parent is named.
        if (auto const* constant = dynamic_cast<ConstantGl const*>(child))
            constant->setRounding(ConstantGl::Rounding::Nearest);
        child->tagAndAssignNames(tags, counters, prefix);
    }
}

void InnerNodeGl::getUniformDefinitionList(std::string& out, std::vector<int> const& list,
                                           std::string const& prefix) const {
    for (GlExprInterface const* child : children()) child->getUniformDefinitionList(out, list, prefix);
}

void InnerNodeGl::getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                            std::string const& prefix) const {
    for (GlExprInterface const* child : children()) child->getVariableDefinitionList(out, list, prefix);
}

bool InnerNodeGl::setArguments(GL::Program& program, std::vector<int> const& list,
                               std::string const& prefix) const {
    bool anySet = false;
    // The call stands left of `||` so that it runs for every operand; with `anySet` first,
    // short-circuiting would skip the operands after the first true.
    for (GlExprInterface const* child : children())
        anySet = child->setArguments(program, list, prefix) || anySet;
    return anySet;
}

}  // namespace Kalvenor::ImageMath::internal
