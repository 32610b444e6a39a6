/*
 * Owns one GL texture name with its target, internal format and size, creates its storage and
 * fills it with a constant. allocate() drops the old texture first and leaves the object empty
 * when it fails. A clear runs through clearImpl(), which checks its input, turns the value into
 * four floats and cuts the region to the texture. It then tries to clear layer by layer through
 * the shared scratch framebuffer and uploads the colour instead if that fails. Regions are boxes
 * of texel indices whose maximum is included.
 */
#include "host/gl/texture/Texture.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/state/Framebuffer.h"
#include "host/gl/state/StateGuard.h"
#include "host/gl/texture/TextureBinding.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace Kalvenor::GL {

namespace {

constexpr char const* kCategory = "GL";

bool isDepthFormat(int f) {
    return f == GL_DEPTH_COMPONENT || f == GL_DEPTH_COMPONENT16 || f == GL_DEPTH_COMPONENT24 ||
           f == GL_DEPTH_COMPONENT32 || f == GL_DEPTH_COMPONENT32F;
}

bool isDepthStencilFormat(int f) {
    return f == GL_DEPTH_STENCIL || f == GL_DEPTH24_STENCIL8 || f == GL_DEPTH32F_STENCIL8;
}

bool isStencilFormat(int f) {
    return f == GL_STENCIL_INDEX || f == GL_STENCIL_INDEX8;
}

// Decides in allocate() whether the transfer format must be an _INTEGER one, which GL demands for
// these formats. Normalised formats such as GL_R8 are not among them.
bool isIntegerFormat(int f) {
    switch (f) {
        case GL_R8I: case GL_R8UI: case GL_R16I: case GL_R16UI: case GL_R32I: case GL_R32UI:
        case GL_RG8I: case GL_RG8UI: case GL_RG16I: case GL_RG16UI: case GL_RG32I: case GL_RG32UI:
        case GL_RGB8I: case GL_RGB8UI: case GL_RGB16I: case GL_RGB16UI: case GL_RGB32I: case GL_RGB32UI:
        case GL_RGBA8I: case GL_RGBA8UI: case GL_RGBA16I: case GL_RGBA16UI: case GL_RGBA32I: case GL_RGBA32UI:
            return true;
        default:
            return false;
    }
}

// One component of a clear value, normalised as the GL pixel transfer does for its type.
float normalisedComponent(void const* values, unsigned type, int i) {
    // Signed types have one more negative value than positive ones: -128 / 127 is about -1.008 and
    // is raised to -1.
    auto snorm = [](double v, double max) { return float(std::max(v / max, -1.0)); };
    switch (type) {
        case GL_UNSIGNED_BYTE: return float(static_cast<unsigned char const*>(values)[i] / 255.0);
        case GL_BYTE: return snorm(static_cast<signed char const*>(values)[i], 127.0);
        case GL_UNSIGNED_SHORT: return float(static_cast<unsigned short const*>(values)[i] / 65535.0);
        case GL_SHORT: return snorm(static_cast<short const*>(values)[i], 32767.0);
        case GL_UNSIGNED_INT: return float(static_cast<unsigned int const*>(values)[i] / 4294967295.0);
        case GL_INT: return snorm(static_cast<int const*>(values)[i], 2147483647.0);
        case GL_FLOAT: return static_cast<float const*>(values)[i];
        case GL_DOUBLE: return float(static_cast<double const*>(values)[i]);
        default: return 0.0f;
    }
}

// Has to list the same types as normalisedComponent(), which turns any other type into 0 without a
// message.
bool isKnownType(unsigned type) {
    switch (type) {
        case GL_UNSIGNED_BYTE: case GL_BYTE: case GL_UNSIGNED_SHORT: case GL_SHORT:
        case GL_UNSIGNED_INT: case GL_INT: case GL_FLOAT: case GL_DOUBLE:
            return true;
        default:
            return false;
    }
}

}  // namespace

Texture::~Texture() {
    release();
}

bool Texture::is3D() const {
    return m_target == GL_TEXTURE_3D;
}

int Texture::formatChannels() const {
    switch (m_internalFormat) {
        case GL_RG: case GL_RG8: case GL_RG8_SNORM: case GL_RG16: case GL_RG16_SNORM: case GL_RG16F: case GL_RG32F:
        case GL_RG8I: case GL_RG8UI: case GL_RG16I: case GL_RG16UI: case GL_RG32I: case GL_RG32UI:
            return 2;
        case GL_RGB: case GL_RGB8: case GL_RGB8_SNORM: case GL_RGB16: case GL_RGB16_SNORM: case GL_RGB16F:
        case GL_RGB32F: case GL_RGB8I: case GL_RGB8UI: case GL_RGB16I: case GL_RGB16UI: case GL_RGB32I:
        case GL_RGB32UI: case GL_SRGB8: case GL_R11F_G11F_B10F:
            return 3;
        case GL_RGBA: case GL_RGBA8: case GL_RGBA8_SNORM: case GL_RGBA16: case GL_RGBA16_SNORM: case GL_RGBA16F:
        case GL_RGBA32F: case GL_RGBA8I: case GL_RGBA8UI: case GL_RGBA16I: case GL_RGBA16UI: case GL_RGBA32I:
        case GL_RGBA32UI: case GL_SRGB8_ALPHA8: case GL_RGB10_A2:
            return 4;
        // Covers the single-channel formats, but also depth, stencil and unlisted ones, and the 0
        // left by release().
        default:
            return 1;
    }
}

unsigned Texture::pixelFormatForClear() const {
    if (isDepthFormat(m_internalFormat)) return GL_DEPTH_COMPONENT;
    if (isStencilFormat(m_internalFormat)) return GL_STENCIL_INDEX;
    if (isDepthStencilFormat(m_internalFormat)) return GL_DEPTH_STENCIL;
    if (isIntegerFormat(m_internalFormat)) return GL_RGBA_INTEGER;
    return GL_RGBA;
}

bool Texture::allocate(int internalFormat, Eigen::Vector3i const& size, bool threeD) {
    release();
    Functions* f = Context::functions();
    if (!f) return false;
    GLint maxSize = 0;
    f->glGetIntegerv(threeD ? GL_MAX_3D_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE, &maxSize);
    // A 2D texture ignores size.z(): a request for 256 x 128 x 7 is created and stored as 256 x
    // 128 x 1.
    int const depth = threeD ? size.z() : 1;
    if (size.x() < 1 || size.y() < 1 || depth < 1 || size.x() > maxSize || size.y() > maxSize || depth > maxSize) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot create a texture of " + std::to_string(size.x()) + "x" + std::to_string(size.y()) + "x" +
                         std::to_string(depth) + " texels (limit " + std::to_string(maxSize) + ")");
        return false;
    }
    // Empties GL's error flags, so an error left by earlier code is not blamed on the image call
    // below.
    while (f->glGetError() != GL_NO_ERROR) {
    }
    GLuint id = 0;
    f->glGenTextures(1, &id);
    // Filled in before TextureBinding is built from this object; the id is also what release()
    // needs to delete the name if the image call fails.
    m_id = id;
    m_target = threeD ? GL_TEXTURE_3D : GL_TEXTURE_2D;
    m_internalFormat = internalFormat;
    m_size = {size.x(), size.y(), depth};

    TextureBinding binding(*this);
    // The transfer format only has to be valid for the internal format; no data is passed.
    GLenum const transferFormat = isIntegerFormat(internalFormat) ? GL_RED_INTEGER
                                  : isDepthFormat(internalFormat) ? GL_DEPTH_COMPONENT
                                  : isDepthStencilFormat(internalFormat) ? GL_DEPTH_STENCIL
                                                                        : GL_RED;
    // GL_DEPTH_STENCIL is only accepted with a packed type, hence the exception to GL_FLOAT.
    GLenum const transferType = isIntegerFormat(internalFormat) ? GL_INT
                                : isDepthStencilFormat(internalFormat) ? GL_UNSIGNED_INT_24_8
                                                                       : GL_FLOAT;
    if (threeD)
        f->glTexImage3D(GL_TEXTURE_3D, 0, internalFormat, size.x(), size.y(), depth, 0, transferFormat, transferType,
                        nullptr);
    else
        f->glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, size.x(), size.y(), 0, transferFormat, transferType, nullptr);
    GLenum const error = f->glGetError();
    if (error != GL_NO_ERROR) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot create a texture of internal format " + std::to_string(internalFormat) + " (GL error " +
                         std::to_string(error) + ")");
        release();
        return false;
    }
    // GL's default minifying filter reads mipmaps, but only level 0 exists here. Nearest filtering
    // and, below, a maximum level of 0 keep the texture complete; the level limit still holds when
    // a Sampler replaces the filter.
    f->glTexParameteri(m_target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    f->glTexParameteri(m_target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    f->glTexParameteri(m_target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(m_target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(m_target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(m_target, GL_TEXTURE_MAX_LEVEL, 0);
    return true;
}

void Texture::release() {
    // m_id may be 0 here, as allocate() and the destructor also call this on an empty object.
    Context::deleteTexture(m_id);
    m_id = 0;
    m_target = 0;
    m_internalFormat = 0;
    m_size.setZero();
}

// Exchanges handles only: no texels are copied and no context is needed.
void Texture::swapTexture(Texture& other) {
    std::swap(m_id, other.m_id);
    std::swap(m_target, other.m_target);
    std::swap(m_internalFormat, other.m_internalFormat);
    std::swap(m_size, other.m_size);
}

bool Texture::clearImpl(void const* value, unsigned format, unsigned type,
                        Eigen::AlignedBox3i const* region) {
    if (m_id == 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot clear a texture that does not exist");
        return false;
    }
    if (!value || !isKnownType(type) || (format != GL_RGBA && format != GL_RGBA_INTEGER)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot clear a texture with pixel format " + std::to_string(format) + " and type " +
                         std::to_string(type));
        return false;
    }
    Eigen::Vector4f rgba;
    // Reads four components whatever the texture's channel count, so value must point to at least
    // four elements of the given type.
    for (int i = 0; i < 4; ++i) rgba[i] = normalisedComponent(value, type, i);
    if (format == GL_RGBA_INTEGER) {
        // The layer makes no integer textures; a clear of one is refused rather than guessed.
        KALVENOR_LOG(Log::Error, kCategory, "Clearing integer textures is not supported");
        return false;
    }
    // The maximum is the last index, not the size: a 4 x 3 x 1 texture spans (0,0,0) to (3,2,0).
    Eigen::AlignedBox3i const whole(Eigen::Vector3i::Zero(), m_size - Eigen::Vector3i::Ones());
    Eigen::AlignedBox3i const texels = region ? whole.intersection(*region) : whole;
    // A region wholly outside the texture leaves nothing to do and counts as success.
    if (texels.isEmpty()) return true;
    // The upload runs only if rendering fails. Layers already cleared are then simply written
    // again, as it covers the whole region.
    return clearThroughFramebuffer(rgba, texels) || clearByUpload(rgba, texels);
}

bool Texture::clearThroughFramebuffer(Eigen::Vector4f const& rgba, Eigen::AlignedBox3i const& region) {
    Functions* f = Context::functions();
    if (!f) return false;
    StateGuard guard(StateGuard::Viewport | StateGuard::Framebuffer | StateGuard::Raster);
    Framebuffer& framebuffer = Framebuffer::scratch();
    if (!framebuffer.bind()) return false;
    // sizes() is maximum minus minimum, so one is added: columns 2 to 5 give 3 + 1 = 4.
    Eigen::Vector3i const extent = region.sizes() + Eigen::Vector3i::Ones();
    // Clears honour the scissor box, which limits them to the region's rows and columns.
    f->glEnable(GL_SCISSOR_TEST);
    f->glScissor(region.min().x(), region.min().y(), extent.x(), extent.y());
    f->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    bool cleared = true;
    for (int layer = region.min().z(); layer <= region.max().z() && cleared; ++layer) {
        cleared = framebuffer.attachColor(*this, layer);
        if (cleared) f->glClearBufferfv(GL_COLOR, 0, rgba.data());
    }
    // Must come before the guard ends, since it acts on the bound framebuffer. A left-over
    // attachment would tie this texture to the shared object.
    framebuffer.detachColor();
    return cleared;
}

bool Texture::clearByUpload(Eigen::Vector4f const& rgba, Eigen::AlignedBox3i const& region) {
    Functions* f = Context::functions();
    if (!f) return false;
    StateGuard guard(StateGuard::PixelStore);
    // A row takes 16 bytes per texel, a multiple of 4, so this alignment adds no padding between
    // rows.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    Eigen::Vector3i const lo = region.min();
    Eigen::Vector3i const extent = region.sizes() + Eigen::Vector3i::Ones();
    // One slice serves every layer. The casts come before the products, as 32768 x 32768 x 4 no
    // longer fits a 32-bit int.
    std::vector<float> slice(std::size_t(extent.x()) * std::size_t(extent.y()) * 4);
    for (std::size_t i = 0; i < slice.size(); i += 4) std::copy(rgba.data(), rgba.data() + 4, slice.data() + i);
    TextureBinding binding(*this);
    // For a 2D texture the range is the single index 0, because clearImpl() cut the region to
    // depth 1.
    for (int z = lo.z(); z <= region.max().z(); ++z) {
        if (is3D())
            f->glTexSubImage3D(GL_TEXTURE_3D, 0, lo.x(), lo.y(), z, extent.x(), extent.y(), 1, GL_RGBA,
                               GL_FLOAT, slice.data());
        else
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, lo.x(), lo.y(), extent.x(), extent.y(), GL_RGBA, GL_FLOAT,
                               slice.data());
    }
    return true;
}

}  // namespace Kalvenor::GL
