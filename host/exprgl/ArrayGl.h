#pragma once

#include <type_traits>
#include <typeinfo>

#include "host/exprgl/ArrayGlBase.h"
#include "host/exprgl/GpuAssignment.h"
#include "host/exprgl/Naming.h"

namespace Kalvenor::ImageMath::internal {

/// GL half of the image leaf `Leaf`, which derives from it. Shader text, naming, declarations and
/// arguments are the host's (`ArrayGlBase`); `children`, `setMagFilter` and `setWrap` are defined
/// with the leaf, whose texture settings they read and write.
///
/// `Leaf` provides `imgDesc()`, the fields `container` (the key of its name) and
/// `ignoreShiftScale`, and the texture settings `magFilter` and `wrap`.
template <typename Leaf>
class ArrayGl : public ArrayGlBase {
public:
    std::string evalString(bool tag) const override {
        if (tag) tagAndAssignNamesHelper(*this, "");
        return valueText(leaf().imgDesc(), leaf().ignoreShiftScale);
    }

    void tagAndAssignNames(TagMap& tags, TagCounters& counters,
                           std::string const& passPrefix) const override {
        nameLeaf(&leaf().container, std::type_index(typeid(Leaf)), tags, counters, passPrefix);
    }

    void getUniformDefinitionList(std::string& out, std::vector<int> const&,
                                  std::string const&) const override {
        appendUniformDefinitions(out, leaf().imgDesc(), leaf().ignoreShiftScale);
    }

    void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {
    }

    bool setArguments(GL::Program& program, std::vector<int> const&,
                      std::string const& programPrefix) const override {
        return setValueArguments(program, leaf().imgDesc(), leaf().ignoreShiftScale, programPrefix);
    }

    SharedImage* sharedImage() const override {
        if constexpr (std::is_same_v<typename Leaf::ContainerType, SharedImage>)
            return leaf().container;
        else
            return nullptr;
    }

    bool hasRunTimePixelType() const override { return std::is_void_v<typename Leaf::ValueType>; }

    /// Computes `expr` into this leaf's image on the GPU; true when it did, false when it left the
    /// image untouched (off the GL thread, a strategy that asks for the processor, or operands
    /// that the GPU cannot read exactly; see `assignGlToImage`). Only leaves over one shared image
    /// are GPU targets.
    bool assignGl(GlExprInterface const& expr) {
        if constexpr (std::is_same_v<typename Leaf::ContainerType, SharedImage>) {
            // Dependent on Leaf, so that the expression side needs to be complete only where the
            // engine instantiates this.
            using ExpressionSide = std::conditional_t<true, ExprInterface, Leaf>;
            int const expressionStrategy = expr.exprInterface<ExpressionSide>().deviceStrategy();
            return assignGlToImage(*leaf().container, leaf().ignoreShiftScale, leaf().deviceStrategy(),
                                   expressionStrategy, expr);
        } else {
            return false;
        }
    }

    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;
    bool setMagFilter(MagFilter magFilter) override;
    bool setWrap(Wrap wrap) override;

protected:
    ArrayGl() = default;
    ArrayGl(ArrayGl const&) = default;

private:
    Leaf const& leaf() const { return static_cast<Leaf const&>(*this); }
};

}  // namespace Kalvenor::ImageMath::internal
