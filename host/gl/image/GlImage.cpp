/*
 * Creates textures shaped by an image descriptor, moves pixel values between them and memory, and
 * copies between textures. Creation picks a format, allocates and then uploads; the public uploads
 * first compare shape and memory type and end in the same private upload. Upload and download
 * mirror each other: types that GL converts itself are transferred directly, all others pass
 * through floats scaled by the type's normalisation factor. Copies between textures go through a
 * framebuffer first and through memory when that fails.
 */
#include "host/gl/image/GlImage.h"

#include "host/core/log/Log.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/state/Framebuffer.h"
#include "host/gl/state/StateGuard.h"
#include "host/gl/texture/TextureBinding.h"

#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "GL";

GLenum transferFormat(int channels) {
    static constexpr GLenum formats[] = {GL_RED, GL_RG, GL_RGB, GL_RGBA};
    // The clamp keeps the index inside the table; two channels give index 1, GL_RG.
    return formats[std::clamp(channels, 1, 4) - 1];
}

// Types whose GL pixel transfer already produces the normalised texel values (v / 255, v / 65535,
// floats unchanged); every other type is converted on the processor.
template <typename T>
constexpr bool transfersDirectly() {
    return std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short> || std::is_same_v<T, float>;
}

// Turns a texel value back into a stored value by undoing the division made on upload. Integers
// are rounded, because the float seldom hits them exactly: a signed byte 100 is held as about
// 0.7874, and times 127 that is only close to 100.
template <typename T>
T fromNormalized(float value, double factor) {
    double const stored = double(value) * factor;
    if constexpr (std::is_integral_v<T>) {
        // NaN would fail both range comparisons below and reach the integer cast, which is
        // undefined for it.
        if (std::isnan(stored)) return T(0);
        double const rounded = std::round(stored);
        // The limits are tested before the cast, since casting a double outside the range of T is
        // undefined.
        if (rounded <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
        if (rounded >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
        return T(rounded);
    } else {
        return T(stored);
    }
}

// Gives the GL type of a pixel type's memory elements, or 0 when the dispatch does not call the
// visitor. The checks below compare this rather than the pixel type itself, so types with the same
// element layout in GL can stand in for each other.
unsigned memoryGlType(int pixelType) {
    unsigned type = 0;
    dispatchPixelType(pixelType, [&](auto tag) { type = GL::Texture::glTypeOf<typename decltype(tag)::type>(); });
    return type;
}

}  // namespace

// The result of the creation is not passed on, so callers have to ask isValid() afterwards.
GlImage::GlImage(ImageDescriptor const& descriptor, int internalFormat, void const* data) : GpuImageHandle(descriptor) {
    create(internalFormat, data);
}

GlImage::GlImage(MemImage const& image) : GpuImageHandle(image.descriptor()) {
    create(0, image.data());
}

GlImage::~GlImage() = default;

int GlImage::defaultInternalFormat(int pixelType, int channels) {
    if (channels < 1 || channels > 4) return 0;
    int const i = channels - 1;
    switch (pixelType) {
        case UnsignedByte: return std::array<int, 4>{GL_R8, GL_RG8, GL_RGB8, GL_RGBA8}[i];
        case Byte: return std::array<int, 4>{GL_R8_SNORM, GL_RG8_SNORM, GL_RGB8_SNORM, GL_RGBA8_SNORM}[i];
        case UnsignedShort: return std::array<int, 4>{GL_R16, GL_RG16, GL_RGB16, GL_RGBA16}[i];
        case Short: return std::array<int, 4>{GL_R16_SNORM, GL_RG16_SNORM, GL_RGB16_SNORM, GL_RGBA16_SNORM}[i];
        case Int:
        case UnsignedInt:
        case Float:
        case HalfFloat:
        // GL has no normalised colour format with 32 bits per channel, so these types share the
        // float formats and keep only float precision.
        case Double: return std::array<int, 4>{GL_R32F, GL_RG32F, GL_RGB32F, GL_RGBA32F}[i];
        default: return 0;
    }
}

bool GlImage::create(int internalFormat, void const* data) {
    ImageDescriptor const& desc = descriptor();
    int const format = internalFormat != 0 ? internalFormat : defaultInternalFormat(desc.pixelType, desc.channels);
    if (!desc.isValid() || format == 0) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot create a GPU image for the descriptor " + desc.describe());
        return false;
    }
    // A single slice makes a 2D texture, and the transfers below choose their GL calls by that.
    if (!allocate(format, desc.dimensions(), desc.slices > 1)) return false;
    // Without data the creation succeeds with the texels left unwritten.
    return !data || upload(data);
}

// Common gate for uploads into an existing texture. A bare pointer carries no size, so only null
// and the element type can be checked; the caller must provide as many values as the descriptor
// asks for.
bool GlImage::uploadChecked(void const* data, unsigned type) {
    if (!isValid() || !data) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot upload into a GPU image without texture or from no data");
        return false;
    }
    if (type != memoryGlType(pixelType())) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Upload of GL type " + std::to_string(type) + " into a GPU image of " + descriptor().describe());
        return false;
    }
    return upload(data);
}

bool GlImage::update(MemImage const& image) {
    ImageDescriptor const& desc = descriptor();
    if (image.pixelType() != desc.pixelType && memoryGlType(image.pixelType()) != memoryGlType(desc.pixelType)) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot upload " + image.descriptor().describe() + " into a GPU image of " + desc.describe());
        return false;
    }
    if (image.dimensions() != desc.dimensions() || image.channels() != desc.channels) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot upload " + image.descriptor().describe() + " into a GPU image of " + desc.describe());
        return false;
    }
    return uploadChecked(image.data(), memoryGlType(image.pixelType()));
}

bool GlImage::assign(MemImage const& image) {
    ImageDescriptor const& desc = descriptor();
    // Has to be worked out before the descriptor is replaced, because it compares the new image
    // with the shape the texture has now.
    bool const sameShape = isValid() && image.dimensions() == desc.dimensions() && image.channels() == desc.channels &&
                           memoryGlType(image.pixelType()) == memoryGlType(desc.pixelType);
    // Replaced even when the shape is the same, so that the other properties of the descriptor
    // follow the new image.
    m_descriptor = image.descriptor();
    // Reuses the texture, and with it an internal format that was chosen explicitly at creation.
    if (sameShape) return uploadChecked(image.data(), memoryGlType(image.pixelType()));
    return create(0, image.data());
}

bool GlImage::upload(void const* data) {
    GL::Functions* f = GL::Context::functions();
    if (!f) return false;
    ImageDescriptor const& desc = descriptor();
    GL::StateGuard guard(GL::StateGuard::PixelStore);
    // Rows in memory are tightly packed. With GL's default alignment of 4, a row of 5 one-byte
    // texels would be read as 8 bytes and the image would shear.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GL::TextureBinding binding(*this);
    GLenum const format = transferFormat(desc.channels);
    int const w = desc.width, h = desc.height, d = desc.slices;
    // Writes `depth` slices starting at z0; a 2D texture ignores both and takes its one slice.
    auto uploadSlices = [&](int z0, int depth, GLenum type, void const* pixels) {
        if (is3D()) f->glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, z0, w, h, depth, format, type, pixels);
        else f->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, format, type, pixels);
    };
    dispatchPixelType(desc.pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (transfersDirectly<T>()) {
            uploadSlices(0, d, glTypeOf<T>(), data);
        } else {
            // Converted one slice at a time to bound the temporary memory.
            double const factor = GlUtils::normalizationFactor(desc.pixelType);
            std::size_t const sliceElements = std::size_t(w) * std::size_t(h) * std::size_t(desc.channels);
            std::vector<float> slice(sliceElements);
            T const* source = static_cast<T const*>(data);
            for (int z = 0; z < d; ++z) {
                T const* sliceSource = source + std::size_t(z) * sliceElements;
                // Divides in double so that rounding to float happens once, at the end. A signed
                // byte of -128 becomes about -1.008, which an R8_SNORM texture clamps to -1, so it
                // reads back as -127.
                for (std::size_t i = 0; i < sliceElements; ++i) slice[i] = float(double(sliceSource[i]) / factor);
                uploadSlices(z, 1, GL_FLOAT, slice.data());
            }
        }
    });
    return true;
}

std::unique_ptr<MemImage> GlImage::download() const {
    if (!isValid()) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot download a GPU image without texture");
        return nullptr;
    }
    std::unique_ptr<MemImage> image = MemImage::create(descriptor());
    if (!image || !download(*image)) return nullptr;
    return image;
}

bool GlImage::download(MemImage& destinationImage) const {
    ImageDescriptor const& desc = descriptor();
    if (!isValid() || memoryGlType(destinationImage.pixelType()) != memoryGlType(desc.pixelType) ||
        destinationImage.dimensions() != desc.dimensions() || destinationImage.channels() != desc.channels) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot download a GPU image of " + desc.describe() + " into " + destinationImage.descriptor().describe());
        return false;
    }
    GL::Functions* f = GL::Context::functions();
    if (!f) return false;
    GL::StateGuard guard(GL::StateGuard::PixelStore);
    // The destination has no row padding, and with a larger alignment GL could write past its end.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    GL::TextureBinding binding(*this);
    GLenum const format = transferFormat(desc.channels);
    dispatchPixelType(desc.pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (transfersDirectly<T>()) {
            f->glGetTexImage(target(), 0, format, glTypeOf<T>(), destinationImage.data());
        } else {
            // Holds the whole image, unlike the slice buffer of the upload, because glGetTexImage
            // returns a complete level. One channel of 256 x 256 x 100 texels takes about 26 MB.
            std::vector<float> values(std::size_t(destinationImage.elementCount()));
            f->glGetTexImage(target(), 0, format, GL_FLOAT, values.data());
            double const factor = GlUtils::normalizationFactor(desc.pixelType);
            T* destination = static_cast<T*>(destinationImage.data());
            for (std::size_t i = 0; i < values.size(); ++i) destination[i] = fromNormalized<T>(values[i], factor);
        }
    });
    return true;
}

// Each descriptor stays behind and must still fit the texture it receives. Equal internal formats
// are not enough for that: 32-bit integers and floats both default to R32F but scale their texels
// differently, hence the comparison of memory types.
bool GlImage::swapTexID(GlImage& other) {
    if (!isValid() || !other.isValid() || textureSize() != other.textureSize() ||
        internalFormat() != other.internalFormat() || channels() != other.channels() ||
        memoryGlType(pixelType()) != memoryGlType(other.pixelType())) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot exchange the textures of GPU images of " + descriptor().describe() + " and " +
                         other.descriptor().describe());
        return false;
    }
    swapTexture(other);
    return true;
}

bool GlImage::update(GlImage const& other, Eigen::AlignedBox3i const* region) {
    if (!isValid() || !other.isValid() || textureSize() != other.textureSize() ||
        internalFormat() != other.internalFormat() || channels() != other.channels()) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Cannot copy a GPU image of " + other.descriptor().describe() + " into one of " +
                         descriptor().describe());
        return false;
    }
    // Nothing would change, and copying a texture onto itself would read and write the same
    // texels.
    if (&other == this) return true;
    Eigen::Vector3i const last = textureSize() - Eigen::Vector3i::Ones();
    // Both corners are inclusive, so a width of 4 spans 0 to 3.
    Eigen::AlignedBox3i box(Eigen::Vector3i::Zero(), last);
    if (region) box = box.intersection(*region);
    // A region wholly outside the texture counts as success with nothing copied.
    if (box.isEmpty()) return true;
    // The second way writes the whole box again, so slices already copied before a failure do no
    // harm.
    return copyThroughFramebuffer(other, box) || copyThroughMemory(other, box);
}

// Attaches the source slice by slice as the colour buffer and lets GL copy from there into this
// texture, so no texel passes through main memory. Returns false as soon as a slice cannot be
// attached.
bool GlImage::copyThroughFramebuffer(GlImage const& other, Eigen::AlignedBox3i const& region) {
    GL::Functions* f = GL::Context::functions();
    if (!f) return false;
    GL::StateGuard guard(GL::StateGuard::Framebuffer);
    GL::Framebuffer& framebuffer = GL::Framebuffer::scratch();
    if (!framebuffer.bind()) return false;
    Eigen::Vector3i const lo = region.min();
    // The sizes of an integer box are max minus min, so inclusive corners need one more: 2 to 5
    // gives 3 + 1 = 4 texels.
    Eigen::Vector3i const extent = region.sizes() + Eigen::Vector3i::Ones();
    bool copied = true;
    {
        GL::TextureBinding binding(*this);
        for (int z = lo.z(); z < lo.z() + extent.z() && copied; ++z) {
            copied = framebuffer.attachColor(other, z);
            if (!copied) break;
            if (is3D())
                f->glCopyTexSubImage3D(GL_TEXTURE_3D, 0, lo.x(), lo.y(), z, lo.x(), lo.y(), extent.x(), extent.y());
            else
                f->glCopyTexSubImage2D(GL_TEXTURE_2D, 0, lo.x(), lo.y(), lo.x(), lo.y(), extent.x(), extent.y());
        }
    }
    // The scratch framebuffer outlives this call and should not go on referring to the source
    // texture.
    framebuffer.detachColor();
    return copied;
}

bool GlImage::copyThroughMemory(GlImage const& other, Eigen::AlignedBox3i const& region) {
    // For formats that cannot be attached to a framebuffer (signed-normalised ones): all texels as
    // RGBA floats, which hold every normalised texel value exactly.
    GL::Functions* f = GL::Context::functions();
    if (!f) return false;
    Eigen::Vector3i const size = textureSize();
    std::vector<float> texels(std::size_t(size.prod()) * 4);
    GL::StateGuard guard(GL::StateGuard::PixelStore);
    // RGBA float rows are multiples of 16 bytes, so alignment 4 adds no padding and the index
    // arithmetic below holds.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    {
        GL::TextureBinding binding(other);
        // Reads the complete level even for a small region, as glGetTexImage cannot select a part.
        f->glGetTexImage(other.target(), 0, GL_RGBA, GL_FLOAT, texels.data());
    }
    Eigen::Vector3i const lo = region.min();
    Eigen::Vector3i const extent = region.sizes() + Eigen::Vector3i::Ones();
    std::vector<float> slice(std::size_t(extent.x()) * std::size_t(extent.y()) * 4);
    GL::TextureBinding binding(*this);
    for (int z = lo.z(); z < lo.z() + extent.z(); ++z) {
        for (int y = 0; y < extent.y(); ++y) {
            // Offset of the first float of a region row in the full texture. With a size of 10 x
            // 8, a lower corner of x 2 and y 3, z 1 and y 0, it is ((1 * 8 + 3) * 10 + 2) * 4 =
            // 448.
            std::size_t const from = ((std::size_t(z) * size.y() + std::size_t(lo.y() + y)) * size.x() + lo.x()) * 4;
            // Packs the region's rows without gaps, the layout the upload below expects.
            std::copy_n(texels.data() + from, std::size_t(extent.x()) * 4, slice.data() + std::size_t(y) * extent.x() * 4);
        }
        if (is3D())
            f->glTexSubImage3D(GL_TEXTURE_3D, 0, lo.x(), lo.y(), z, extent.x(), extent.y(), 1, GL_RGBA, GL_FLOAT,
                               slice.data());
        else
            f->glTexSubImage2D(GL_TEXTURE_2D, 0, lo.x(), lo.y(), extent.x(), extent.y(), GL_RGBA, GL_FLOAT,
                               slice.data());
    }
    return true;
}

}  // namespace Kalvenor
