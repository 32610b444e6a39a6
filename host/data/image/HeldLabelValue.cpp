/*
 * Remembers which pixels of a label map hold one value and later zeroes the pixels that have
 * gained it since. `record` stores one bit mask per frame, and `removeOthers` matches masks to
 * frames by index, so the frame order must be the same in both calls.
 */
#include "host/data/image/HeldLabelValue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

TypedImage<unsigned char>* labelFrame(SharedImageSet const& labels, int frame) {
    // Null for a frame that is not unsigned 8-bit, which both callers check for.
    return dynamic_cast<TypedImage<unsigned char>*>(labels.mem(frame));
}

/// The pixels of a frame that hold `value`; empty when none does, so that a frame without it costs
/// nothing.
std::vector<bool> pixelsHolding(TypedImage<unsigned char> const& frame, unsigned char value) {
    unsigned char const* const values = frame.pointer();
    std::uint64_t const count = frame.elementCount();
    unsigned char const* const first = std::find(values, values + count, value);
    if (first == values + count) return {};
    std::vector<bool> held(count, false);
    // Starts at the first match, since the pixels before it are known not to hold the value.
    for (std::uint64_t i = std::uint64_t(first - values); i < count; ++i) held[i] = values[i] == value;
    return held;
}

}  // namespace

void HeldLabelValue::record(SharedImageSet const& labelMap) {
    m_held.clear();
    for (int frame = 0; frame < labelMap.size(); ++frame) {
        TypedImage<unsigned char> const* values = labelFrame(labelMap, frame);
        // An entry is added even for a frame that cannot be read, so that an index in `m_held`
        // stays the frame index.
        m_held.push_back(values ? pixelsHolding(*values, m_value) : std::vector<bool>());
    }
}

bool HeldLabelValue::removeOthers(SharedImageSet& labels) const {
    bool removed = false;
    for (int frame = 0; frame < labels.size(); ++frame) {
        TypedImage<unsigned char>* values = labelFrame(labels, frame);
        if (!values) continue;
        std::vector<bool> const* held =
            std::size_t(frame) < m_held.size() ? &m_held[std::size_t(frame)] : nullptr;
        // A frame that held none has an empty record; one of another size is no frame recorded.
        if (held && held->size() != values->elementCount()) held = nullptr;
        unsigned char* const pixels = values->pointer();
        bool changed = false;
        // With value 5, a record made from pixels 5 0 0 and pixels now 5 5 2, the result is 5 0 2.
        // Without a usable mask, every pixel of that value is cleared.
        for (std::uint64_t i = 0, n = values->elementCount(); i < n; ++i)
            if (pixels[i] == m_value && !(held && (*held)[i])) {
                pixels[i] = 0;
                changed = true;
            }
        if (changed) labels.get(frame)->setDirtyMem();
        removed = removed || changed;
    }
    return removed;
}

}  // namespace Kalvenor
