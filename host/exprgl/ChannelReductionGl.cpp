/*
 * Reduces the channels of an operand to one float through a generated GLSL function. The naming
 * pass gives the function its name, the definition list writes its body, and the value text only
 * calls it, so naming has to come first.
 */
#include "host/exprgl/ChannelReductionGl.h"

#include "host/exprgl/Naming.h"

#include <algorithm>
#include <typeinfo>

namespace Kalvenor::ImageMath::internal {

namespace {

constexpr char const* componentNames = "xyzw";

}  // namespace

std::string ChannelReductionGl::evalString(bool tag) const {
    if (tag) tagAndAssignNamesHelper(*this, "");
    // The function takes a vec4, so a scalar or integer operand is converted to fit its parameter.
    return name + "(vec4(" + operand().evalString(false) + "))";
}

void ChannelReductionGl::tagAndAssignNames(TagMap& tags, TagCounters& counters,
                                           std::string const& prefix) const {
    InnerNodeGl::tagAndAssignNames(tags, counters, prefix);
    // The node's own address is the key, so each node gets its own function; the body depends on
    // its operator, fold and channel count.
    std::type_index const kind(typeid(ChannelReductionGl));
    glFlag = registerName(tags, counters, TaggingIndex{this, kind}, kind, prefix, "channelreduction", name);
}

void ChannelReductionGl::getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                                   std::string const& prefix) const {
    InnerNodeGl::getVariableDefinitionList(out, list, prefix);
    if (glFlag) out += "float " + name + "(vec4 v) {\n    return " + foldText("v") + ";\n}\n";
}

std::vector<GlExprInterface*> ChannelReductionGl::children() {
    return {&operand()};
}

std::vector<GlExprInterface const*> ChannelReductionGl::children() const {
    return {&operand()};
}

std::string ChannelReductionGl::foldText(std::string const& vector) const {
    // A vec4 carries at most four channels, so further ones do not enter the result.
    int const channels = std::min(operandChannels(), 4);
    if (channels <= 0) return "0.0";
    // The operator gets all used channels in one text, "v.xyz" for three, and an empty second
    // operand.
    if (fold() == Fold::WholeVector)
        return op().evalString(vector + "." + std::string(componentNames, static_cast<std::size_t>(channels)),
                               "");
    // The fold starts from the first channel, so a single channel is returned without applying the
    // operator. With three, the calls nest as op(v.z, op(v.y, v.x)): the new channel is the left
    // operand, the running result the right one.
    std::string folded = vector + ".x";
    for (int k = 1; k < channels; ++k) folded = op().evalString(vector + "." + componentNames[k], folded);
    return folded;
}

}  // namespace Kalvenor::ImageMath::internal
