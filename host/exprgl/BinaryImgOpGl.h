#pragma once

#include <string>

namespace Kalvenor::ImageMath::ImgOps {

/// GL face of a binary operator functor: the GLSL text of the operation from the texts of its two
/// operands. The functors hold no data; their processor computation is inline and not virtual.
class BinaryImgOpGl {
public:
    /// What the functor's text expects of its operand texts, so that the binary node's GL half can
    /// make any two operands fit:
    /// - `Operator`: GLSL operators, valid for any mix of scalars and 4-vectors of int or float;
    /// - `VectorFunction`: a built-in function that needs two float 4-vectors; its result is read
    ///   as a float 4-vector (a boolean vector gives 0 and 1);
    /// - `ScalarLogic`: a boolean scalar operation, applied channel by channel to the operands'
    ///   truth values (non-zero is true) and read as 0 or 1 per channel.
    enum class TextForm { Operator, VectorFunction, ScalarLogic };

    virtual ~BinaryImgOpGl() = default;
    virtual std::string evalString(std::string const& a, std::string const& b) const = 0;
    virtual TextForm textForm() const { return TextForm::Operator; }

    /// Which comparison of its left operand with its right one the functor makes, if any: the
    /// binary node rounds constant operands of comparisons so that the shader keeps the result.
    enum class Comparison { None, Greater, Less };
    virtual Comparison comparison() const { return Comparison::None; }

protected:
    BinaryImgOpGl() = default;
    BinaryImgOpGl(BinaryImgOpGl const&) = default;
    BinaryImgOpGl& operator=(BinaryImgOpGl const&) = default;
};

}  // namespace Kalvenor::ImageMath::ImgOps
