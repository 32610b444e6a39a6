#pragma once

#include "host/exprgl/BinaryImgOpGl.h"
#include "host/exprgl/InnerNodeGl.h"

namespace Kalvenor::ImageMath::internal {

/// GL half of every channel reduction: a helper function of the node folds the channels of the
/// operand's value, taken as a float 4-vector, into one float.
///
/// The helper is named prefix + "channelreduction" + n per naming pass, one per node; the node
/// whose pass registered it declares it among its variable definitions. Its body is built from the
/// operator's text only: a pairwise fold applies the text channel by channel, r = op(v_k, r)
/// starting from channel 0; a whole-vector fold applies it once to the channels as a vector. At
/// most four channels reach the GPU; no channel folds to 0.
class ChannelReductionGl : public InnerNodeGl {
public:
    enum class Fold { Pairwise, WholeVector };

    /// True when the last naming pass made this node the owner of its helper function.
    mutable bool glFlag = false;
    /// Name of the helper function; "uninitialized" until a naming pass names the node.
    mutable std::string name = "uninitialized";

    /// The operand, the operator, how it folds and the operand's channel count, supplied by the node.
    virtual GlExprInterface& operand() = 0;
    virtual GlExprInterface const& operand() const = 0;
    virtual ImgOps::BinaryImgOpGl const& op() const = 0;
    virtual Fold fold() const = 0;
    virtual int operandChannels() const = 0;

    std::string evalString(bool tag) const override;
    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const override;
    void getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                   std::string const& prefix) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;

    /// The folded value of the float 4-vector named `vector`.
    std::string foldText(std::string const& vector) const;

protected:
    ChannelReductionGl() = default;
    /// Keeps the source's flag and name until the copy is named again.
    ChannelReductionGl(ChannelReductionGl const&) = default;
    ChannelReductionGl& operator=(ChannelReductionGl const&) = delete;
};

}  // namespace Kalvenor::ImageMath::internal
