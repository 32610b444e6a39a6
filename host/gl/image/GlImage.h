#pragma once

#include "host/data/image/ImageGpuBackend.h"
#include "host/data/image/MemImage.h"
#include "host/gl/texture/Texture.h"

#include <Eigen/Geometry>

#include <cstddef>
#include <memory>

namespace Kalvenor {

/// The GPU form of an image: a texture shaped by an `ImageDescriptor`, 3D when the descriptor has
/// more than one slice, else 2D.
///
/// Texture formats: 1 to 4 channels give R, RG, RGB, RGBA; unsigned 8-bit R8, signed 8-bit
/// R8_SNORM, unsigned 16-bit R16, signed 16-bit R16_SNORM, float and half float R32F, and the 32-bit
/// integers and double R32F. Texel values are the stored values on the normalised scale of
/// `GlUtils` (integers divided by their type maximum, floating types unchanged), so uploads and
/// downloads convert accordingly. Exactness of a round trip through the texture: every value of the
/// 8- and 16-bit types except the most negative one of the signed types (which reads back one
/// higher, as signed-normalised textures cannot tell it from its neighbour), 32-bit integers up to
/// 2^23 in magnitude, and doubles as far as a float holds them.
///
/// All operations need the GL context current on its owner thread; the last owner may release the
/// image on any thread (the texture is then deleted on the thread that owns the context).
class GlImage : public GpuImageHandle, public GL::Texture {
public:
    /// A texture for the descriptor. `internalFormat` 0 takes the format above; another GL internal
    /// format is used as given. `data`, when not null, is the initial content in the memory layout of
    /// the descriptor's pixel type (channels interleaved, then x, y, slice); otherwise the content is
    /// undefined. A refused descriptor or format leaves the image without texture (logged).
    explicit GlImage(ImageDescriptor const& descriptor, int internalFormat = 0, void const* data = nullptr);
    /// A texture holding a copy of a memory image.
    explicit GlImage(MemImage const& image);
    ~GlImage() override;

    /// Whether the texture exists.
    bool isValid() const { return id() != 0; }

    /// The internal format taken for `internalFormat` 0; 0 for types or channel counts without one.
    static int defaultInternalFormat(int pixelType, int channels);

    /// Copies the content of another image of the same size, channels and texture format, the whole
    /// texture or the texels of `region` (texel indices, both corners included, clamped to the
    /// texture). False, with a log line, for images that differ.
    bool update(GlImage const& other, Eigen::AlignedBox3i const* region = nullptr);
    /// Uploads a whole image from memory; its type, size and channels must equal the descriptor's.
    bool update(MemImage const& image);
    /// Takes over the descriptor of a memory image and its values, reallocating the texture (in the
    /// default format) when the type, size or channels differ.
    bool assign(MemImage const& image);
    /// Uploads a whole image from a buffer of the descriptor's memory type (elementCount values).
    template <typename T>
    bool update(T const* data) {
        return uploadChecked(data, GL::Texture::glTypeOf<T>());
    }

    /// Exchanges the GL textures of two images of the same size, channels and texture format; the
    /// descriptors (spacing, value mapping) stay with their images. False, with a log line, when
    /// they differ.
    bool swapTexID(GlImage& other);

    /// A memory image with this image's descriptor and the texture's content; null when it fails.
    std::unique_ptr<MemImage> download() const;
    /// Downloads into `destinationImage`, whose type, size and channels must equal the descriptor's.
    bool download(MemImage& destinationImage) const;

    void setSpacing(Eigen::Vector3d const& spacing) { Image::setSpacing(spacing, isMetric()); }
    using Image::setSpacing;

private:
    bool create(int internalFormat, void const* data);
    bool upload(void const* data);
    bool uploadChecked(void const* data, unsigned memoryGlType);
    bool copyThroughFramebuffer(GlImage const& other, Eigen::AlignedBox3i const& region);
    bool copyThroughMemory(GlImage const& other, Eigen::AlignedBox3i const& region);
};

}  // namespace Kalvenor
