#pragma once

#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

/// GL half shared by the nodes with operands: naming, declarations and arguments are those of the
/// operands, visited in `children()` order. Naming sets constant operands to round to nearest
/// (`ConstantGl`); nodes that compare change that. A node that owns shader parameters of its own extends
/// these members and calls them for its operands.
class InnerNodeGl : public GlExprInterface {
public:
    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const override;
    void getUniformDefinitionList(std::string& out, std::vector<int> const& list,
                                  std::string const& prefix) const override;
    void getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                   std::string const& prefix) const override;
    /// Sets the arguments of every operand; true when any operand set one.
    bool setArguments(GL::Program& program, std::vector<int> const& list,
                      std::string const& prefix) const override;

protected:
    InnerNodeGl() = default;
    InnerNodeGl(InnerNodeGl const&) = default;
    InnerNodeGl& operator=(InnerNodeGl const&) = default;
};

}  // namespace Kalvenor::ImageMath::internal
