#pragma once

#include "host/exprgl/TaggingIndex.h"

#include <cstdint>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace Kalvenor::GL {
class Program;
}

namespace Kalvenor::ImageMath {

class ExprInterface;

/// Texture magnification filter of an image leaf on the GPU (OpenGL enumerants).
enum MagFilter : std::int32_t { MagFilterNearest = 9728, MagFilterLinear = 9729 };

/// Texture wrap mode of an image leaf on the GPU (OpenGL enumerants).
enum Wrap : std::int32_t { WrapClampToBorder = 33069, WrapClampToEdge = 33071 };

}  // namespace Kalvenor::ImageMath

namespace Kalvenor::ImageMath::internal {

/// Parameters named so far in one naming pass. Each value points to the `std::string` holding the
/// name that the first node registered under the key; the strings live in the nodes, so a map
/// must not outlive the tree that filled it.
using TagMap = std::unordered_map<TaggingIndex, void const*>;

/// Running number per node class in one naming pass; a class not yet present starts at 0.
using TagCounters = std::unordered_map<std::type_index, int>;

/// The GL face of every expression node: its GLSL text, the names, declarations and values of its
/// shader parameters, and its direct operands.
///
/// The naming members are const yet write the mutable naming state of the nodes (names,
/// prefixes, ownership flags); one tree must not be named from two threads at once.
class GlExprInterface {
public:
    virtual ~GlExprInterface() = default;

    /// GLSL expression of the subtree. With `tag` the subtree's parameters are named first, by a
    /// fresh naming pass with an empty prefix.
    virtual std::string evalString(bool tag) const = 0;

    /// Names the shader parameters of the subtree, depth first, left operand before right.
    virtual void tagAndAssignNames(TagMap& tags, TagCounters& counters, std::string const& prefix) const = 0;

    /// Appends the declarations of the uniforms that the subtree owns.
    virtual void getUniformDefinitionList(std::string& out, std::vector<int> const& list,
                                          std::string const& prefix) const = 0;

    /// Appends the subtree's other shader declarations (helper functions).
    virtual void getVariableDefinitionList(std::string& out, std::vector<int> const& list,
                                           std::string const& prefix) const = 0;

    /// Sets the values of the subtree's own uniforms on `program`; true when anything was set.
    virtual bool setArguments(GL::Program& program, std::vector<int> const& list, std::string const& prefix) const = 0;

    /// The GL halves of the direct operands; empty for a leaf.
    virtual std::vector<GlExprInterface*> children() = 0;
    virtual std::vector<GlExprInterface const*> children() const = 0;

    /// Texture settings; only image leaves have any, every other node answers false (nothing changed).
    virtual bool setMagFilter(MagFilter) { return false; }
    virtual bool setWrap(Wrap) { return false; }

    /// The expression side of the node that owns this GL half (a cross-cast within the node).
    /// A template only so that this header needs no definition of the expression side; call it as
    /// `exprInterface()`. Read-only and safe from several threads.
    template <typename E = ExprInterface>
    E const& exprInterface() const {
        return dynamic_cast<E const&>(*this);
    }

protected:
    GlExprInterface() = default;
    GlExprInterface(GlExprInterface const&) = default;
    GlExprInterface& operator=(GlExprInterface const&) = default;
};

}  // namespace Kalvenor::ImageMath::internal
