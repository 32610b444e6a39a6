#pragma once

namespace Kalvenor::ImageMath::internal {

/// The shader side of a constant operand (a scalar leaf's GL half). Shaders compute in single
/// precision, so a constant that a float does not hold is rounded on its way into the shader: to
/// the nearest float for arithmetic, and for an operand of a comparison toward the side that keeps
/// the comparison's result for every float on the other side (x > c holds exactly when x is
/// greater than the greatest float not above c; x < c when x is less than the least float not
/// below c). The node that holds the constant sets its rounding in each naming pass.
class ConstantGl {
public:
    enum class Rounding { Nearest, Downward, Upward };

    void setRounding(Rounding rounding) const { m_rounding = rounding; }
    Rounding rounding() const { return m_rounding; }

    /// Whether the shader computes with this constant what the processor does with its rounding:
    /// false when the value cannot reach the shader in a form that keeps the result, so that the
    /// GPU path declines.
    virtual bool reachesShaderExactly() const = 0;

protected:
    ConstantGl() = default;
    ConstantGl(ConstantGl const&) = default;
    ConstantGl& operator=(ConstantGl const&) = default;
    ~ConstantGl() = default;

private:
    mutable Rounding m_rounding = Rounding::Nearest;
};

/// The float that stands for `value` under `rounding`: the nearest one (ties to even; beyond the
/// float range infinity, as IEEE rounding gives), the greatest float not above `value`, or the
/// least float not below it. NaN stays NaN.
float roundedToFloat(double value, ConstantGl::Rounding rounding);

}  // namespace Kalvenor::ImageMath::internal
