/*
 * Builds the GLSL of a two-operand node from the texts of its operands. The naming pass must come
 * before text and definitions are requested, since it also adjusts constant operands of
 * comparisons and names the helper function that scalar logic calls. The text form of the functor
 * then decides whether the operand texts are combined directly, widened to vec4, or passed to that
 * helper.
 */
#include "host/exprgl/BinaryOpGl.h"

#include <typeinfo>

#include "host/exprgl/ConstantGl.h"
#include "host/exprgl/Naming.h"

namespace Kalvenor::ImageMath::internal {

namespace {

std::string asVec4(std::string const& text) {
    return "vec4(" + text + ")";
}

}  // namespace

std::string BinaryOpGl::evalString(bool tag) const {
    if (tag) tagAndAssignNamesHelper(*this, "");
    std::string const left = lhs().evalString(false);
    std::string const right = rhs().evalString(false);
    switch (op().textForm()) {
        case ImgOps::BinaryImgOpGl::TextForm::VectorFunction:
            // The outer vec4 turns a boolean vector result into 0.0 and 1.0, so that enclosing
            // nodes can calculate with it.
            return asVec4(op().evalString(asVec4(left), asVec4(right)));
        case ImgOps::BinaryImgOpGl::TextForm::ScalarLogic:
            // Only the call is written here; the functor's own text goes into the helper body.
            // Widening lets a scalar operand fill all four channels.
            return m_helperName + "(" + asVec4(left) + ", " + asVec4(right) + ")";
        case ImgOps::BinaryImgOpGl::TextForm::Operator:
        default:
            return op().evalString(left, right);
    }
}

void BinaryOpGl::tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const {
    InnerNodeGl::tagAndAssignNames(tags, counters, prefix);
    // l > c holds exactly when l exceeds the greatest float not above c, c > r when r is below the
    // least float not below c; `less` is the mirror image.
    using Comparison = ImgOps::BinaryImgOpGl::Comparison;
    using Rounding = ConstantGl::Rounding;
    Comparison const comparison = op().comparison();
    if (comparison != Comparison::None) {
        // For l > 0.1 the nearest float to 0.1 lies slightly above it, so a pixel holding that
        // very float would fail the test in the shader. Rounded downward, the constant is below
        // that pixel and the result stays true. Only a constant that is a direct operand is
        // reached.
        if (auto const* constant = dynamic_cast<ConstantGl const*>(&rhs()))
            constant->setRounding(comparison == Comparison::Greater ? Rounding::Downward : Rounding::Upward);
        if (auto const* constant = dynamic_cast<ConstantGl const*>(&lhs()))
            constant->setRounding(comparison == Comparison::Greater ? Rounding::Upward : Rounding::Downward);
    }
    if (op().textForm() != ImgOps::BinaryImgOpGl::TextForm::ScalarLogic) return;

    // One helper per functor class: every node with the same functor calls the same function.
    std::type_info const& functorType = typeid(op());
    m_ownsHelper = registerName(tags, counters, TaggingIndex{&functorType, std::type_index(functorType)},
                                std::type_index(typeid(BinaryOpGl)), prefix, "binaryop", m_helperName);
}

void BinaryOpGl::getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                           std::string const& prefix) const {
    InnerNodeGl::getVariableDefinitionList(out, list, prefix);
    // Only the node that registered the helper writes it, because GLSL rejects a second body for
    // the same function.
    if (m_ownsHelper && op().textForm() == ImgOps::BinaryImgOpGl::TextForm::ScalarLogic)
        out += helperDefinition();
}

std::string BinaryOpGl::helperDefinition() const {
    std::string body;
    for (char const channel : {'x', 'y', 'z', 'w'}) {
        if (!body.empty()) body += ", ";
        // Logic operators in GLSL take scalar booleans, hence one test per channel. A functor that
        // joins its texts with && gives "a.x != 0.0 && b.x != 0.0" for the first channel.
        std::string const a = std::string("a.") + channel + " != 0.0";
        std::string const b = std::string("b.") + channel + " != 0.0";
        body += op().evalString(a, b);
    }
    // The vec4 constructor turns the four booleans into 0.0 or 1.0.
    return "vec4 " + m_helperName + "(vec4 a, vec4 b) {\n    return vec4(" + body + ");\n}\n";
}

std::vector<GlExprInterface*> BinaryOpGl::children() {
    return {&lhs(), &rhs()};
}

std::vector<GlExprInterface const*> BinaryOpGl::children() const {
    return {&lhs(), &rhs()};
}

}  // namespace Kalvenor::ImageMath::internal
