#include "host/exprgl/GpuAssignment.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/ImageGpuBackend.h"
#include "host/data/image/SharedImage.h"
#include "host/exprgl/ArrayGlBase.h"
#include "host/exprgl/ConstantGl.h"
#include "host/exprgl/DeviceChoice.h"
#include "host/exprgl/ExprShaderSource.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"

namespace Kalvenor::ImageMath::internal {

namespace {

/// Whether the GPU copy of an output of this descriptor can be rendered into with every stored
/// value exact: unsigned normalised 8- and 16-bit and 32-bit float textures of one, two or four
/// channels (three-channel and signed normalised textures are not required to be renderable).
bool isExactRenderTarget(ImageDescriptor const& output) {
    bool const renderableType = output.pixelType == UnsignedByte || output.pixelType == UnsignedShort ||
                                output.pixelType == Float || output.pixelType == HalfFloat;
    bool const renderableChannels = output.channels == 1 || output.channels == 2 || output.channels == 4;
    return renderableType && renderableChannels;
}

/// Collects the images of the tree's image leaves; false when one of them cannot be read from a
/// texture beside the output exactly, or when a constant cannot reach the shader exactly (see
/// `assignGlToImage`).
bool collectOperands(GlExprInterface const& node, ImageDescriptor const& output,
                     std::vector<SharedImage const*>& images) {
    if (auto const* leaf = dynamic_cast<ArrayGlBase const*>(&node)) {
        SharedImage const* image = leaf->sharedImage();
        if (!image) return false;
        ImageDescriptor const& descriptor = image->descriptor();
        // Signed-normalised textures read the most negative value as its neighbour (-128 as -127).
        bool const signedNormalised = descriptor.pixelType == Byte || descriptor.pixelType == Short;
        if (!isGpuEligible(descriptor) || signedNormalised ||
            descriptor.dimensions() != output.dimensions() || descriptor.channels != output.channels)
            return false;
        images.push_back(image);
        return true;
    }
    if (auto const* constant = dynamic_cast<ConstantGl const*>(&node))
        return constant->reachesShaderExactly();
    for (GlExprInterface const* child : node.children())
        if (!collectOperands(*child, output, images)) return false;
    return true;
}

RenderCheck& renderCheck() {
    static RenderCheck check;
    return check;
}

/// The GL names of the textures that the samplers of the program read: per active sampler
/// uniform, the texture bound to its unit.
std::vector<unsigned> sampledTextures(GL::Program const& program) {
    GL::Functions* f = GL::Context::functions();
    GLint active = GL_TEXTURE0;
    f->glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    GLint uniforms = 0;
    f->glGetProgramiv(program.id(), GL_ACTIVE_UNIFORMS, &uniforms);
    std::vector<unsigned> textures;
    for (GLint index = 0; index < uniforms; ++index) {
        char name[256] = {};
        GLint size = 0;
        GLenum type = 0;
        f->glGetActiveUniform(program.id(), GLuint(index), sizeof(name), nullptr, &size, &type, name);
        if (type != GL_SAMPLER_2D && type != GL_SAMPLER_3D) continue;
        GLint unit = 0;
        f->glGetUniformiv(program.id(), f->glGetUniformLocation(program.id(), name), &unit);
        f->glActiveTexture(GLenum(GL_TEXTURE0 + unit));
        GLint texture = 0;
        f->glGetIntegerv(type == GL_SAMPLER_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_3D, &texture);
        textures.push_back(unsigned(texture));
    }
    f->glActiveTexture(GLenum(active));
    return textures;
}

/// Largest stored value of an unsigned normalised output type, by which its texels are divided.
double normalisedMaximum(int pixelType) {
    return pixelType == UnsignedByte ? 255.0 : pixelType == UnsignedShort ? 65535.0 : 0.0;
}

bool renderInto(GL::ImageProgram& program, GlExprInterface const& expr, ImageDescriptor const& output,
                bool useStoredValues, GlImage& target) {
    if (!program.enable()) return false;
    expr.setArguments(program, {}, "");
    if (!useStoredValues) {
        program.setArgument(outputShift, static_cast<float>(output.shift));
        program.setArgument(outputScale, static_cast<float>(output.scale));
    }
    program.setClearOutputEnabled(false);
    if (RenderCheck const& check = renderCheck(); check && !check(target.id(), sampledTextures(program))) {
        KALVENOR_LOG(Log::Error, "ImageMath", "Image expression not rendered: the render check refused it");
        program.unbindImages();
        program.disable();
        return false;
    }
    bool const rendered = program.compute(target);
    program.unbindImages();
    program.disable();
    return rendered;
}

}  // namespace

void setRenderCheck(RenderCheck check) {
    renderCheck() = std::move(check);
}

std::string gpuStoreDefinition(ImageDescriptor const& output, bool useStoredValues) {
    std::string definition;
    std::string value = "value";
    if (!useStoredValues) {
        definition += std::string("uniform float ") + outputShift + ";\n";
        definition += std::string("uniform float ") + outputScale + ";\n";
        value = std::string("((value + ") + outputShift + ") * " + outputScale + ")";
    }
    definition += std::string("vec4 ") + ExprShaderSource::store + "(vec4 value) {\n";
    double const maximum = normalisedMaximum(output.pixelType);
    if (maximum == 0.0) return definition + "    return " + value + ";\n}\n";

    std::string const modulus = std::to_string(int(maximum) + 1) + ".0";
    // Round half away from zero: the fraction a - floor(a) is exact, while a + 0.5 would round
    // again above 2^22. Then keep the low bits (exact: the modulus is a power of two); NaN and
    // values outside the signed 32-bit range store 0.
    definition += "    vec4 w = " + value + ";\n";
    definition += "    vec4 a = floor(abs(w));\n";
    definition += "    w = sign(w) * (a + step(0.5, abs(w) - a));\n";
    definition +=
        "    bvec4 unstorable = notEqual(ivec4(isnan(w)) + ivec4(greaterThanEqual(abs(w), "
        "vec4(2147483648.0))), ivec4(0));\n";
    definition += "    w = w - " + modulus + " * floor(w / " + modulus + ");\n";
    definition += "    return mix(w, vec4(0.0), unstorable) / " + std::to_string(int(maximum)) + ".0;\n}\n";
    return definition;
}

bool assignGlToImage(SharedImage& output, bool useStoredValues, int outputStrategy, int expressionStrategy,
                     GlExprInterface const& expr) {
    ImageGpuBackend const* backend = ImageGpuBackend::instance();
    if (!backend || !backend->isGpuThread()) return false;
    if (!evaluateOnGPU(output, outputStrategy, expressionStrategy)) return false;
    ImageDescriptor const descriptor = output.descriptor();
    if (!isExactRenderTarget(descriptor)) return false;
    // Naming the tree for its shader also tells its constants how to round, which decides
    // whether they reach the shader exactly; so the source comes first.
    std::string const source =
        ExprShaderSource::fragmentShader(expr, gpuStoreDefinition(descriptor, useStoredValues));
    std::vector<SharedImage const*> operands;
    if (!collectOperands(expr, descriptor, operands)) return false;
    GL::Context* const context = GL::Context::global();
    if (!context || !context->makeCurrent()) return false;

    auto const target = std::dynamic_pointer_cast<GlImage>(output.gl());
    if (!target || !target->isValid()) return false;
    auto program = GL::ImageProgram::fromSource(
        source, std::string("#define ") + ExprShaderSource::texCoord + " v_texCoord\n");
    if (!program) return false;

    bool const inPlace = std::find(operands.begin(), operands.end(), &output) != operands.end();
    if (!inPlace) {
        if (!renderInto(*program, expr, descriptor, useStoredValues, *target)) return false;
    } else {
        GlImage scratch(target->descriptor(), target->internalFormat());
        if (!scratch.isValid() || !renderInto(*program, expr, descriptor, useStoredValues, scratch) ||
            !target->swapTexID(scratch))
            return false;
    }
    output.setDirtyGl();
    return true;
}

}  // namespace Kalvenor::ImageMath::internal
