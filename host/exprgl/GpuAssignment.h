#pragma once

#include <functional>
#include <string>
#include <vector>

namespace Kalvenor {
class ImageDescriptor;
class SharedImage;
}  // namespace Kalvenor

namespace Kalvenor::ImageMath::internal {

class GlExprInterface;

/// Computes the expression into `output` on the GPU and marks its GPU copy as newer; true when it
/// did. It declines (false, the image untouched) off the GL thread, when `evaluateOnGPU` answers
/// false for the two strategies, when the output cannot be rendered into exactly (types other than
/// unsigned 8- and 16-bit and float, or three channels), when an image leaf cannot be read from a
/// texture beside it exactly (a leaf over a set or a memory image, a type that `isGpuEligible`
/// refuses, a signed 8- or 16-bit image, whose normalised texture reads the most negative value
/// as its neighbour, another size or channel count than the output), or when a constant cannot
/// reach the shader in a form that keeps its result (`ConstantGl`). An output that is also an
/// operand is rendered into a scratch texture that then takes the output's place, so every operand
/// element is read before it is replaced.
///
/// Values are computed in single precision, so arithmetic on floats and value mappings other than
/// the identity may differ from the processor's double results in the last place; image values
/// are read exactly, comparisons with constants give the processor's results (double constants are
/// rounded toward the side that keeps each comparison), and stores follow the processor's rules
/// (shift and scale unless `useStoredValues`, integer outputs rounded half away from zero and
/// wrapped to their low bits, NaN and values beyond the signed 32-bit range storing 0).
bool assignGlToImage(SharedImage& output, bool useStoredValues, int outputStrategy, int expressionStrategy,
                     GlExprInterface const& expr);

/// The GLSL definition of `ExprShaderSource::store` for an output of this descriptor: the value as
/// the output's normalised texel. Its shift and scale are the uniforms named by `outputShift` and
/// `outputScale`, declared here unless `useStoredValues`.
std::string gpuStoreDefinition(ImageDescriptor const& output, bool useStoredValues);

/// A check run on the GL thread right before each render of an expression, given the GL name of
/// the texture rendered into and the names of the textures that the program's samplers read, as
/// the GL state holds them then. When it answers false the render does not happen and the
/// assignment declines. A seam for tests; none is set by default.
using RenderCheck = std::function<bool(unsigned target, std::vector<unsigned> const& sampled)>;
/// Sets the check (an empty function removes it); GL thread only.
void setRenderCheck(RenderCheck check);

inline constexpr char const* outputShift = "exprOutputShift";
inline constexpr char const* outputScale = "exprOutputScale";

}  // namespace Kalvenor::ImageMath::internal
