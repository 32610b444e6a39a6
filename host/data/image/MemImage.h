#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "host/data/image/Image.h"

namespace Kalvenor {

/// An image in processor memory, of any of the eight memory types. The concrete class is
/// `TypedImage<T>`; code that needs the type dispatches once on `typeId()` with `dispatchPixelType`.
class MemImage : public Image {
public:
    /// Interpolation of `interpolatedValue`.
    enum Interpolation : int {
        Nearest = 0,  ///< the value of the closest pixel centre (halves round up)
        Linear = 1,   ///< linear between the neighbouring pixel centres along each axis of the image
    };
    /// What `interpolatedValue` does with positions outside the image.
    enum Border : int {
        ClampToImage = 0,  ///< the position moves to the closest point of the image first
    };

    /// Who frees the pixel buffer.
    enum Ownership {
        Owned = 0,     ///< the image allocated the buffer and frees it
        External = 1,  ///< the caller's buffer; the caller keeps it alive for the image's lifetime
    };

    /// A zero-filled image of the descriptor's type, or null (with a level-4 log line in "Data.Image") for
    /// a descriptor that `ImageDescriptor::isValid` refuses. Throws `std::bad_alloc` when memory runs out.
    static std::unique_ptr<MemImage> create(ImageDescriptor const& descriptor);
    /// The same, but the values are left unset: for a caller that writes every element before
    /// anything reads one (a reader that fills the whole buffer from a file, or drops the image).
    static std::unique_ptr<MemImage> createUnfilled(ImageDescriptor const& descriptor);

    ~MemImage() override;

    /// A deep copy that owns its buffer.
    virtual std::unique_ptr<MemImage> clone() const = 0;

    /// The pixel-type code (that of the descriptor; half float stays 5131 although stored as float).
    int typeId() const { return pixelType(); }

    virtual void* data() = 0;
    virtual void const* data() const = 0;
    std::uint64_t elementCount() const { return m_descriptor.elementCount(); }
    std::uint64_t byteSize() const { return m_descriptor.byteSize(); }

    /// The stored value at a linear element index (channels interleaved, then x, y, slice).
    virtual double element(std::size_t index) const = 0;
    /// Stores `value` at a linear element index; integer types round to nearest and saturate, NaN stores 0.
    virtual void setElement(std::size_t index, double value) = 0;
    /// Smallest and largest stored value over all elements and channels; (0, 0) for an empty image.
    virtual std::pair<double, double> valueRange() const = 0;
    /// `valueRange` in original values (stored / scale - shift), smaller first.
    std::pair<double, double> originalValueRange() const;

    /// The stored value of `channel` at a continuous pixel position (pixel centres at integers, as
    /// `SharedImage::worldToPixel` gives them), read with `interpolation` (see `Interpolation`) after
    /// the position has been clamped to [0, width - 1] x [0, height - 1] x [0, slices - 1] (`border`
    /// 0, the only border handling). A bad channel, interpolation or border code, a NaN position or an
    /// empty image give 0 and an error log in "Data.Image". Safe on any thread for a frame nobody writes.
    double interpolatedValue(int channel, int interpolation, int border, double x, double y, double z) const;

    /// Exchanges descriptor and pixels with `other` when both keep their pixels in the same memory
    /// type, so that an operation can give this very object its result (new size, spacing, values)
    /// while every holder of a pointer to it sees the change. Returns false, changing nothing, for
    /// images of different memory types (and always for image kinds that cannot exchange pixels).
    virtual bool swapContent(MemImage& other);

    double shift() const { return m_descriptor.shift; }
    double scale() const { return m_descriptor.scale; }
    void setShift(double shift) { m_descriptor.shift = shift; }
    void setScale(double scale) { m_descriptor.scale = scale; }

    Ownership ownership() const { return m_ownership; }

protected:
    MemImage(ImageDescriptor const& descriptor, Ownership ownership)
        : Image(descriptor), m_ownership(ownership) {}
    MemImage(MemImage const& other) = default;
    MemImage& operator=(MemImage const& other) = default;

    Ownership m_ownership = Owned;
};

}  // namespace Kalvenor
