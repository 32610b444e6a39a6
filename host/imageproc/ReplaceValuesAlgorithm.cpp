/*
 * Rewrites chosen whole-number pixel values in place, optionally only where a mask is non-zero.
 * compute has checkSettings examine every frame before the first write, so lists, values or masks
 * that don't fit leave the set untouched. It then turns the rules into one lookup table shared by
 * the frames and marks each frame after writing to it.
 */
#include "host/imageproc/ReplaceValuesAlgorithm.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/imageproc/FrameSupport.h"
#include "host/imageproc/TypedDispatch.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "ReplaceValuesAlgorithm";

// Tests whether a value lies in T's range. lowest is used because min is the smallest positive
// number for floating-point types.
template <typename T>
bool holds(double value) {
    return value >= double(std::numeric_limits<T>::lowest()) &&
           value <= double(std::numeric_limits<T>::max());
}

}  // namespace

ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet* set, SharedImageSet const* mask)
    : Algorithm(FrameSupport::listOf({set, mask})), m_set(set), m_mask(mask) {}

ReplaceValuesAlgorithm::~ReplaceValuesAlgorithm() = default;

bool ReplaceValuesAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const sets = data.getImages();
    // Every entry must be an image set: the first is edited, a second serves as mask. With a null
    // algorithm pointer this is only a test and nothing is created.
    if (data.size() < 1 || data.size() > 2 || int(sets.size()) != data.size() || sets[0]->empty())
        return false;
    if (algorithm) *algorithm = new ReplaceValuesAlgorithm(sets[0], sets.size() > 1 ? sets[1] : nullptr);
    return true;
}

// The lists are paired by index; their lengths are compared only in compute.
void ReplaceValuesAlgorithm::setReplaceValues(std::vector<unsigned short> const& oldValues,
                                              std::vector<unsigned short> const& newValues) {
    m_oldValues = oldValues;
    m_newValues = newValues;
}

bool ReplaceValuesAlgorithm::checkSettings() {
    if (m_oldValues.size() != m_newValues.size()) {
        FrameSupport::fail(*this, 2, kCategory,
                           "The value lists differ in length: " + std::to_string(m_oldValues.size()) +
                               " and " + std::to_string(m_newValues.size()));
        return false;
    }
    for (int i = 0; i < m_set->size(); ++i) {
        Image const* frame = m_set->img(i);
        bool fits = true;
        // Each new value must fit the frame's pixel type, even if its old value never occurs
        // there. A 300 is refused for unsigned 8-bit frames, whose maximum is 255.
        dispatchPixelType(frame->pixelType(), [&](auto tag) {
            for (unsigned short value : m_newValues)
                fits = fits && holds<typename decltype(tag)::type>(value);
        });
        if (!fits) {
            FrameSupport::fail(*this, 2, kCategory, "A new value does not fit frame " + std::to_string(i));
            return false;
        }
        if (m_mask && !m_mask->empty()) {
            // A mask set of the same length is matched frame by frame; otherwise its frame at
            // index -1 serves them all. compute picks the mask the same way, and the two must stay
            // in step.
            Image const* mask = m_mask->img(m_mask->size() == m_set->size() ? i : -1);
            if (!mask->compatible(*frame, true, false, true)) {
                FrameSupport::fail(*this, 2, kCategory, "The mask does not fit frame " + std::to_string(i));
                return false;
            }
        }
    }
    return true;
}

void ReplaceValuesAlgorithm::compute() {
    if (!m_set || m_set->empty()) {
        FrameSupport::fail(*this, 3, kCategory, "No input image set");
        return;
    }
    if (!checkSettings()) return;
    // New value per old value, -1 where a value stays; the first rule for a value wins.
    std::vector<std::int32_t> replacement(65536, -1);
    for (std::size_t k = 0; k < m_oldValues.size(); ++k)
        if (replacement[m_oldValues[k]] < 0) replacement[m_oldValues[k]] = m_newValues[k];

    for (int i = 0; i < m_set->size(); ++i) {
        SharedImage& frame = *m_set->get(i);
        MemImage* image = frame.mem();
        MemImage const* mask =
            m_mask && !m_mask->empty() ? m_mask->mem(m_mask->size() == m_set->size() ? i : -1) : nullptr;
        if (!image || (m_mask && !m_mask->empty() && !mask)) {
            FrameSupport::fail(*this, 1, kCategory, "Frame " + std::to_string(i) + " has no memory image");
            return;
        }
        ImageProcessing::withTyped(*image, [&](auto& typed) {
            using T = typename std::decay_t<decltype(typed)>::value_type;
            std::size_t const channels = std::size_t(typed.channels());
            std::size_t const maskChannels = mask ? std::size_t(mask->channels()) : 0;
            T* data = typed.pointer();
            for (std::size_t e = 0; e < typed.elementCount(); ++e) {
                // e / channels is the pixel, and the mask's channel 0 decides for all of its
                // channels. In a three-channel frame, element 7 belongs to pixel 2.
                if (mask && mask->element((e / channels) * maskChannels) == 0.0) continue;
                double const value = double(data[e]);
                // The range test must come first, since casting an out-of-range double to unsigned
                // short is undefined. NaN, negative and fractional values such as 2.5 match no
                // rule and stay.
                if (!(value >= 0.0 && value <= 65535.0) || value != double((unsigned short)value)) continue;
                std::int32_t const newValue = replacement[std::size_t(value)];
                if (newValue >= 0) data[e] = T(newValue);
            }
        });
        frame.setDirtyMem();
    }
    setStatus(0);
    outputChanged.emitSignal();
}

}  // namespace Kalvenor
