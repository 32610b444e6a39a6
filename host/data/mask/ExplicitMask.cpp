/*
 * Keeps one shared single-channel 8-bit image and turns it on request into a 0/1 marking of a
 * frame's pixels. Both constructors end in the shared-image one, the only place where the format
 * is checked before the image is stored. The base class calls `fits` before `insideImage`, which
 * relies on it for equal sizes.
 */
#include "host/data/mask/ExplicitMask.h"

#include <utility>

#include "host/core/log/Log.h"
#include "host/data/image/ImageGpuBackend.h"
#include "host/data/image/SharedImage.h"
#include "host/data/mask/MaskGpuBackend.h"

namespace Kalvenor {

namespace {
constexpr char kCategory[] = "Data.Mask";

bool isMaskImage(Image const* image) {
    return image && image->pixelType() == UnsignedByte && image->channels() == 1;
}
}  // namespace

// A null image is passed on as a null shared pointer, so the other constructor logs it like a
// wrong format.
ExplicitMask::ExplicitMask(std::unique_ptr<TypedImage<unsigned char>> image)
    : ExplicitMask(image ? std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)))
                         : nullptr) {}

ExplicitMask::ExplicitMask(std::shared_ptr<SharedImage> image) {
    if (!image || !isMaskImage(image->img())) {
        KALVENOR_LOG(Log::Error, kCategory, "An explicit mask needs a one-channel unsigned 8-bit image");
        return;
    }
    m_image = std::move(image);
}

ExplicitMask::~ExplicitMask() = default;

std::unique_ptr<ExplicitMask> ExplicitMask::convert(GpuImageHandle const& image) {
    ImageGpuBackend* backend = ImageGpuBackend::instance();
    std::unique_ptr<MemImage> values = MemImage::create(image.descriptor());
    // The null checks come first because the download dereferences both pointers.
    if (!backend || !values || !backend->download(image, *values)) {
        KALVENOR_LOG(Log::Error, kCategory, "Could not read a GPU image to make a mask of it");
        return nullptr;
    }
    // Copying the descriptor keeps the geometry of the GPU image; only the storage fields change,
    // with shift 0 and scale 1 so that a mark reads as plain 0 or 1.
    ImageDescriptor descriptor = image.descriptor();
    descriptor.pixelType = UnsignedByte;
    descriptor.channels = 1;
    descriptor.shift = 0.0;
    descriptor.scale = 1.0;
    auto inside = std::make_unique<TypedImage<unsigned char>>(descriptor);
    std::size_t const channels = std::size_t(values->descriptor().channels);
    unsigned char* marks = inside->pointer();
    std::size_t const count = std::size_t(inside->elementCount());
    // `count` comes from the one-channel result, so it counts pixels, while `values` interleaves
    // its channels: with 3 channels, pixel 2 is judged by element 6 alone.
    for (std::size_t i = 0; i < count; ++i) marks[i] = values->element(i * channels) != 0.0 ? 1 : 0;
    return std::make_unique<ExplicitMask>(std::move(inside));
}

TypedImage<unsigned char>* ExplicitMask::maskImageTyped() {
    // The cast also gives null when the shared image has no processor copy, which `insideImage`
    // reports.
    return m_image ? dynamic_cast<TypedImage<unsigned char>*>(m_image->mem()) : nullptr;
}

TypedImage<unsigned char> const* ExplicitMask::maskImageTyped() const {
    return m_image ? dynamic_cast<TypedImage<unsigned char> const*>(m_image->mem()) : nullptr;
}

bool ExplicitMask::fits(SharedImage const& frame) const {
    return m_image && m_image->descriptor().dimensions() == frame.descriptor().dimensions();
}

std::unique_ptr<TypedImage<unsigned char>> ExplicitMask::insideImage(SharedImage const& frame) const {
    TypedImage<unsigned char> const* mask = maskImageTyped();
    if (!mask) {
        KALVENOR_LOG(Log::Error, kCategory, "The mask image has no processor copy here");
        return nullptr;
    }
    auto inside = emptyMaskImage(frame);
    unsigned char const* values = mask->pointer();
    unsigned char* marks = inside->pointer();
    std::size_t const count = std::size_t(inside->elementCount());
    // Normalises the marks, so 1, 7 and 255 all become 1. One index serves both images because
    // their dimensions are equal.
    for (std::size_t i = 0; i < count; ++i) marks[i] = values[i] != 0 ? 1 : 0;
    return inside;
}

std::shared_ptr<GlMask> ExplicitMask::createGlMask(MaskGpuBackend& backend) const {
    return backend.create(*this);
}

}  // namespace Kalvenor
