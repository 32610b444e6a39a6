#pragma once

#include "host/exprgl/InnerNodeGl.h"

#include <cstdint>
#include <type_traits>

namespace Kalvenor::ImageMath::internal {

/// GL half of every cast node: converts the operand's GLSL value to the value type named by the
/// cast type. Integer results are int 4-vectors, so that further integer arithmetic stays integer
/// as on the processor.
class CastWrapperGl : public InnerNodeGl {
public:
    enum CastType : std::int32_t { CastToInt = 0, CastToFloat = 1, CastToUnsignedChar = 2 };

    /// The cast type of value type `T`; only `int`, `float` and `unsigned char` have one.
    template <typename T>
    static constexpr CastType castType() {
        if constexpr (std::is_same_v<T, int>) return CastToInt;
        else if constexpr (std::is_same_v<T, float>) return CastToFloat;
        else if constexpr (std::is_same_v<T, unsigned char>) return CastToUnsignedChar;
        else static_assert(!sizeof(T), "no GPU cast for this value type");
    }

    /// The operand, supplied by the node.
    virtual GlExprInterface const& operand() const = 0;
    virtual GlExprInterface& operand() = 0;

    CastType storedCastType() const { return m_castType; }

    /// To int: truncation toward zero; to float: the value; to unsigned char: truncation toward zero,
    /// then the low 8 bits (agrees with the processor inside the 32-bit range).
    std::string evalString(bool tag) const override;
    std::vector<GlExprInterface*> children() override;
    std::vector<GlExprInterface const*> children() const override;

protected:
    explicit CastWrapperGl(CastType castType) : m_castType(castType) {}
    CastWrapperGl(CastWrapperGl const&) = default;
    CastWrapperGl& operator=(CastWrapperGl const&) = delete;

private:
    CastType m_castType;
};

}  // namespace Kalvenor::ImageMath::internal
