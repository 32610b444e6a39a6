/*
 * Holds what the mask kinds share. `createExplicitMask` checks the option, then `fits`, and only
 * then lets the kind's `insideImage` produce the marks, so kinds need not repeat these checks or
 * know about inversion. The GPU form is made on demand and cached.
 */
#include "host/data/mask/Mask.h"

#include <string>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImage.h"
#include "host/data/mask/MaskGpuBackend.h"

namespace Kalvenor {

namespace {
constexpr char kCategory[] = "Data.Mask";
}

Mask::~Mask() = default;

GlMask* Mask::glMask() {
    // Only a non-null form is cached: a call made before a backend is registered gives null, and a
    // later call tries again.
    if (!m_glMask) {
        if (MaskGpuBackend* backend = MaskGpuBackend::instance()) m_glMask = createGlMask(*backend);
    }
    return m_glMask.get();
}

std::shared_ptr<GlMask> Mask::createGlMask(MaskGpuBackend& /*backend*/) const {
    return nullptr;
}

std::unique_ptr<TypedImage<unsigned char>> Mask::createExplicitMask(SharedImage const& frame,
                                                                    int option) const {
    if (option != MarkInside && option != MarkOutside) {
        KALVENOR_LOG(Log::Error, kCategory,
                     "Unknown option for creating an explicit mask: " + std::to_string(option));
        return nullptr;
    }
    if (!fits(frame)) {
        KALVENOR_LOG(Log::Error, kCategory, "The mask does not fit the frame it is applied to");
        return nullptr;
    }
    auto image = insideImage(frame);
    if (image && option == MarkOutside) {
        unsigned char* values = image->pointer();
        std::size_t const count = std::size_t(image->elementCount());
        // Flips in place, so 1 becomes 0 and 0 becomes 1.
        for (std::size_t i = 0; i < count; ++i) values[i] = values[i] ? 0 : 1;
    }
    return image;
}

std::unique_ptr<TypedImage<unsigned char>> Mask::emptyMaskImage(SharedImage const& frame) {
    // Starts from a fresh descriptor, so the frame's pixel type and channel count do not carry
    // over.
    ImageDescriptor descriptor(UnsignedByte, frame.descriptor().dimensions(), 1);
    descriptor.spacing = frame.descriptor().spacing;
    descriptor.isMetric = frame.descriptor().isMetric;
    return std::make_unique<TypedImage<unsigned char>>(descriptor);
}

}  // namespace Kalvenor
