#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <type_traits>

namespace Kalvenor::GL {

/// A GL texture object: 2D (one slice) or 3D, with its internal format and size in texels.
///
/// Texture objects are shared with the view contexts. They are created and destroyed on the thread
/// that owns the GL context; a texture destroyed while no context is current (at shutdown) leaves its
/// name to the context.
class Texture {
public:
    Texture() = default;
    virtual ~Texture();
    Texture(Texture const&) = delete;
    Texture& operator=(Texture const&) = delete;

    /// 0 when no GL texture exists.
    unsigned id() const { return m_id; }
    /// GL_TEXTURE_2D or GL_TEXTURE_3D; 0 without a texture.
    unsigned target() const { return m_target; }
    int internalFormat() const { return m_internalFormat; }
    /// Texels along x, y and z (z is 1 for 2D textures).
    Eigen::Vector3i textureSize() const { return m_size; }
    bool is3D() const;
    /// Channels of the internal format (1 to 4).
    int formatChannels() const;

    /// Fills every texel with `value`, given in the type `T` and normalised as the GL pixel transfer
    /// does for that type (unsigned char v means v / 255, float is taken as is). The pixel format
    /// follows the internal format (depth, stencil, depth-stencil, integer or plain RGBA).
    template <typename T>
    bool clear(Eigen::Matrix<T, 4, 1> const& value) {
        return clearImpl(value.data(), pixelFormatForClear(), glTypeOf<T>());
    }
    /// Fills only the texels of `region` (texel indices, both corners included, clamped to the
    /// texture; 2D textures have the one layer 0) and leaves the others as they are, so that work
    /// on a small part of a large texture costs in proportion to that part. A region that lies
    /// outside the texture changes nothing.
    template <typename T>
    bool clear(Eigen::Matrix<T, 4, 1> const& value, Eigen::AlignedBox3i const& region) {
        return clearImpl(value.data(), pixelFormatForClear(), glTypeOf<T>(), &region);
    }
    /// Fills every texel (or those of `region`, as above) with the value of the given GL pixel
    /// format and type (four components).
    bool clearImpl(void const* value, unsigned format, unsigned type,
                   Eigen::AlignedBox3i const* region = nullptr);

    /// The GL component type enumerant of a memory type (GL_UNSIGNED_BYTE for unsigned char, ...).
    template <typename T>
    static constexpr unsigned glTypeOf() {
        if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) return 0x1400;
        else if constexpr (std::is_same_v<T, unsigned char>) return 0x1401;
        else if constexpr (std::is_same_v<T, short>) return 0x1402;
        else if constexpr (std::is_same_v<T, unsigned short>) return 0x1403;
        else if constexpr (std::is_same_v<T, int>) return 0x1404;
        else if constexpr (std::is_same_v<T, unsigned int>) return 0x1405;
        else if constexpr (std::is_same_v<T, float>) return 0x1406;
        else if constexpr (std::is_same_v<T, double>) return 0x140A;
        else static_assert(!sizeof(T), "no GL type for this memory type");
    }

protected:
    /// Creates the texture with undefined content (nearest filtering, clamp to edge); releases any
    /// previous one. False, with a log line, when the size or format is refused.
    bool allocate(int internalFormat, Eigen::Vector3i const& size, bool threeD);
    void release();
    /// Exchanges the GL texture objects (names, formats, sizes) of two textures.
    void swapTexture(Texture& other);
    /// The pixel format `clear` hands to `clearImpl` for this internal format.
    unsigned pixelFormatForClear() const;

private:
    bool clearThroughFramebuffer(Eigen::Vector4f const& rgba, Eigen::AlignedBox3i const& region);
    bool clearByUpload(Eigen::Vector4f const& rgba, Eigen::AlignedBox3i const& region);

    unsigned m_id = 0;
    unsigned m_target = 0;
    int m_internalFormat = 0;
    Eigen::Vector3i m_size = Eigen::Vector3i::Zero();
};

}  // namespace Kalvenor::GL
