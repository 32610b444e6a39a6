#pragma once

#include <string>

namespace Kalvenor {
class ImageDescriptor;
class SharedImage;
}  // namespace Kalvenor

namespace Kalvenor::ImageMath::internal {

class GlExprInterface;

/// Computes the expression into `output` on the GPU and marks its GPU copy as newer; true when it
/// did. It declines (false, the image untouched) off the GL thread, when `evaluateOnGPU` answers
/// false for the two strategies, when the output cannot be rendered into exactly (types other than
/// unsigned 8- and 16-bit and float, or three channels), or when an image leaf cannot be read from
/// a texture beside it (a leaf over a set or a memory image, a type that `isGpuEligible` refuses,
/// another size or channel count than the output). An output that is also an operand is rendered
/// into a scratch texture that then takes the output's place, so every operand element is read
/// before it is replaced.
///
/// Values are computed in single precision; stores follow the processor's rules (shift and scale
/// unless `useStoredValues`, integer outputs rounded half away from zero and wrapped to their
/// low bits, NaN storing 0), exact within the float range of whole numbers.
bool assignGlToImage(SharedImage& output, bool useStoredValues, int outputStrategy, int expressionStrategy,
                     GlExprInterface const& expr);

/// The GLSL definition of `ExprShaderSource::store` for an output of this descriptor: the value as
/// the output's normalised texel. Its shift and scale are the uniforms named by `outputShift` and
/// `outputScale`, declared here unless `useStoredValues`.
std::string gpuStoreDefinition(ImageDescriptor const& output, bool useStoredValues);

inline constexpr char const* outputShift = "exprOutputShift";
inline constexpr char const* outputScale = "exprOutputScale";

}  // namespace Kalvenor::ImageMath::internal
