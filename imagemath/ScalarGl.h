#pragma once

#include <cctype>
#include <cmath>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

#include "host/exprgl/ConstantGl.h"
#include "host/exprgl/GlExprInterface.h"
#include "host/exprgl/Naming.h"
#include "host/gl/program/Program.h"
#include "imagemath/ForwardDeclarations.h"

namespace Kalvenor::ImageMath::internal {

template <typename S>
struct ScalarValue;

template <typename T>
struct ScalarValue<Scalar<T>> {
    using type = T;
};

/// GL half of the scalar leaf `S` (which derives from it): the constant becomes a uniform, so that
/// the shader text does not depend on its value.
///
/// The uniform is named prefix + "scalar" + type code + n, n running per scalar class within one
/// naming pass; "i", "f" and "d" are the type codes of int, float and double. Only the scalar that
/// registered the name in the pass owns the uniform: it declares it and sets its value. Doubles are
/// declared as float uniforms and sent as the float of the rounding that the holding node asks for
/// (`ConstantGl`): the nearest one, or for an operand of a comparison the one that keeps the
/// comparison's result. An int beyond 2^24 in magnitude under a comparison reaches the shader
/// inexactly (GLSL compares it as a float), and a constant that becomes a subnormal float may be
/// flushed to zero, so the GPU path declines them.
template <typename S>
class ScalarGl : public GlExprInterface, public ConstantGl {
public:
    /// Name of the uniform; "uninitialized" until a naming pass names the scalar.
    mutable std::string name = "uninitialized";
    /// Prefix of the naming pass that last named the scalar; empty until then.
    mutable std::string prefix;
    /// True when this scalar registered its name in the last naming pass.
    mutable bool ownsUniform = false;

    std::string evalString(bool tag) const override {
        if (tag) tagAndAssignNamesHelper(*this, "");
        return name;
    }

    void tagAndAssignNames(TagMap& tags, TagCounters& counters,
                           std::string const& passPrefix) const override {
        // The value's address is the key, so a copy of a scalar is a uniform of its own.
        prefix = passPrefix;
        ownsUniform = registerName(tags, counters, TaggingIndex{&scalar().value, std::nullopt},
                                   std::type_index(typeid(S)), passPrefix, "scalar" + typeCode(), name);
    }

    void getUniformDefinitionList(std::string& out, std::vector<int> const&,
                                  std::string const&) const override {
        if (!ownsUniform) return;
        out += "uniform ";
        out += std::is_integral_v<Value> ? "int" : "float";
        out += " " + name + ";\n";
    }

    void getVariableDefinitionList(std::string&, std::vector<int> const&, std::string const&) const override {
    }

    bool setArguments(GL::Program& program, std::vector<int> const&,
                      std::string const& programPrefix) const override {
        if (!ownsUniform) return false;
        std::string const uniform = prefixedUniformName(name, prefix, programPrefix);
        if constexpr (std::is_same_v<Value, double>)
            program.setArgument(uniform, roundedToFloat(scalar().value, rounding()));
        else
            program.setArgument(uniform, scalar().value);
        return true;
    }

    bool reachesShaderExactly() const override {
        if constexpr (std::is_integral_v<Value>) {
            constexpr Value exactLimit = Value(1) << 24;
            Value const value = scalar().value;
            return rounding() == Rounding::Nearest || (value >= -exactLimit && value <= exactLimit);
        } else {
            // GPUs may flush subnormal floats to zero (Mesa does).
            return std::fpclassify(roundedToFloat(double(scalar().value), rounding())) != FP_SUBNORMAL;
        }
    }

    std::vector<GlExprInterface*> children() override { return {}; }
    std::vector<GlExprInterface const*> children() const override { return {}; }

protected:
    ScalarGl() = default;
    /// A copy keeps the source's naming state and rounding.
    ScalarGl(ScalarGl const&) = default;
    ScalarGl& operator=(ScalarGl const&) = default;

private:
    using Value = typename ScalarValue<S>::type;

    S const& scalar() const { return static_cast<S const&>(*this); }

    /// The run-time type name of the value type, without a leading '*' and without white space.
    static std::string typeCode() {
        std::string code = typeid(Value).name();
        if (!code.empty() && code.front() == '*') code.erase(0, 1);
        std::string compact;
        for (char c : code)
            if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
        return compact;
    }
};

}  // namespace Kalvenor::ImageMath::internal
