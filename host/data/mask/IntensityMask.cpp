/*
 * Marks the pixels that differ from one value, read either from the frame itself or from a weakly
 * held source image; `m_hasImage` picks between them. The value first goes through `storedValue`,
 * so the comparison takes place in the pixel type's own storage.
 */
#include "host/data/mask/IntensityMask.h"

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/data/mask/MaskGpuBackend.h"

namespace Kalvenor {

namespace {
constexpr char kCategory[] = "Data.Mask";

// Marks the pixels of which any channel differs from `value` (already in the storage of T).
template <typename T>
void markDiffering(TypedImage<T> const& image, double value, unsigned char* marks) {
    // Relies on the caller having converted the value: casting an out-of-range double straight to
    // an integer type would be undefined.
    T const stored = T(value);
    T const* values = image.pointer();
    std::size_t const channels = std::size_t(image.channels());
    std::size_t const pixels = image.descriptor().pixelCount();
    for (std::size_t p = 0; p < pixels; ++p) {
        bool differs = false;
        // One differing channel is enough: with two channels and stored value 0, pixel (0, 5) is
        // marked and (0, 0) is not. A floating-point NaN compares unequal to everything, so it is
        // marked too.
        for (std::size_t c = 0; c < channels; ++c) differs = differs || values[p * channels + c] != stored;
        marks[p] = differs ? 1 : 0;
    }
}
}  // namespace

IntensityMask::IntensityMask(int pixelType, double value) : m_value(value), m_pixelType(pixelType) {
    if (!isDispatchablePixelType(pixelType))
        KALVENOR_LOG(Log::Error, kCategory, "An intensity mask for a pixel type without memory form fits no frame");
}

// `m_hasImage` is set even for a null image, so such a mask fits no frame instead of falling back
// to the pixel type form.
IntensityMask::IntensityMask(std::shared_ptr<SharedImage> const& image, double value)
    : m_value(value), m_hasImage(true), m_image(image) {
    if (!image) KALVENOR_LOG(Log::Error, kCategory, "An intensity mask was made from a null image");
}

IntensityMask::~IntensityMask() = default;

int IntensityMask::pixelType() const {
    if (!m_hasImage) return m_pixelType;
    auto source = m_image.lock();
    return source ? source->descriptor().pixelType : 0;
}

double IntensityMask::storedValue(int pixelType, double value) {
    double stored = 0.0;
    dispatchPixelType(pixelType, [&](auto tag) {
        using T = typename decltype(tag)::type;
        // A one-pixel image does the conversion, so the value is stored by the same `setElement`
        // rules as real pixels and read back as a double.
        TypedImage<T> single(Eigen::Vector3i(1, 1, 1));
        single.setElement(0, value);
        stored = single.element(0);
    });
    return stored;
}

bool IntensityMask::fits(SharedImage const& frame) const {
    if (!m_hasImage) return isDispatchablePixelType(m_pixelType) && frame.descriptor().pixelType == m_pixelType;
    // The locked pointer keeps the image alive until the comparison is done.
    auto source = m_image.lock();
    return source && source->descriptor().dimensions() == frame.descriptor().dimensions();
}

std::unique_ptr<TypedImage<unsigned char>> IntensityMask::insideImage(SharedImage const& frame) const {
    // `source` must stay in scope to the end, since `values` points into the image it keeps alive.
    auto source = m_hasImage ? m_image.lock() : nullptr;
    MemImage const* values = source ? source->mem() : frame.mem();
    if (!values) {
        KALVENOR_LOG(Log::Error, kCategory, "The values of an intensity mask have no processor copy here");
        return nullptr;
    }
    auto inside = emptyMaskImage(frame);
    double const stored = storedValue(values->pixelType(), m_value);
    dispatchPixelType(values->pixelType(), [&](auto tag) {
        using T = typename decltype(tag)::type;
        // The downcast matches because T is chosen from the pixel type of these same values.
        markDiffering(static_cast<TypedImage<T> const&>(*values), stored, inside->pointer());
    });
    return inside;
}

std::shared_ptr<GlMask> IntensityMask::createGlMask(MaskGpuBackend& backend) const {
    return m_hasImage ? backend.create(*this) : nullptr;
}

}  // namespace Kalvenor
