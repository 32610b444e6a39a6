#pragma once

#include <string>

namespace Kalvenor::ImageMath::ImgOps {

/// GL face of a unary operator functor: the GLSL text of the operation from its operand's text.
class UnaryImgOpGl {
public:
    virtual ~UnaryImgOpGl() = default;
    virtual std::string evalString(std::string const& a) const = 0;

protected:
    UnaryImgOpGl() = default;
    UnaryImgOpGl(UnaryImgOpGl const&) = default;
    UnaryImgOpGl& operator=(UnaryImgOpGl const&) = default;
};

}  // namespace Kalvenor::ImageMath::ImgOps
