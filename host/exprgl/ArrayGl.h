#pragma once

#include "host/exprgl/ArrayGlBase.h"
#include "host/exprgl/Naming.h"

#include <typeinfo>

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

    void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& passPrefix) const override {
        nameLeaf(&leaf().container, std::type_index(typeid(Leaf)), tags, counters, passPrefix);
    }

    void getUniformDefinitionList(std::string& out, std::vector<int> const&, std::string const&) const override {
        appendUniformDefinitions(out, leaf().imgDesc(), leaf().ignoreShiftScale);
    }

    void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {}

    bool setArguments(GL::Program& program, std::vector<int> const&, std::string const& programPrefix) const override {
        return setValueArguments(program, leaf().imgDesc(), leaf().ignoreShiftScale, programPrefix);
    }

    /// Computes `expr` into this leaf's image on the GPU; true when it did. The GPU path is not
    /// available yet, so it always declines and leaves the image untouched, and the caller computes
    /// on the processor.
    bool assignGl(GlExprInterface const& expr) { return false; }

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
