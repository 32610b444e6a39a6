#include "segmentation/randomwalker/RunContourMarker.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/context/Context.h"

namespace Kalvenor {

namespace {

/// Makes the shared OpenGL context current: a label frame whose strokes were painted on the GPU is
/// read back through it.
void makeGlCurrent() {
    if (GL::Context::hasGlobal()) GL::Context::global()->makeCurrent();
}

TypedImage<unsigned char>* labelFrame(SharedImageSet const& labels, int frame) {
    return dynamic_cast<TypedImage<unsigned char>*>(labels.mem(frame));
}

/// The pixels of a label frame that hold the marker's value; empty when none does.
std::vector<bool> markerPixelsOf(TypedImage<unsigned char> const& frame) {
    unsigned char const* const values = frame.pointer();
    std::uint64_t const count = frame.elementCount();
    unsigned char const* const first = std::find(values, values + count, RunContourMarker::value);
    if (first == values + count) return {};
    std::vector<bool> marked(count, false);
    for (std::uint64_t i = std::uint64_t(first - values); i < count; ++i)
        marked[i] = values[i] == RunContourMarker::value;
    return marked;
}

}  // namespace

void RunContourMarker::noteRun(SharedImageSet const& labelMap) {
    makeGlCurrent();
    if (!m_drawn) {
        m_held.clear();
        for (int frame = 0; frame < labelMap.size(); ++frame) {
            TypedImage<unsigned char> const* values = labelFrame(labelMap, frame);
            m_held.push_back(values ? markerPixelsOf(*values) : std::vector<bool>());
        }
        m_drawn = true;
        return;
    }
    for (std::size_t frame = 0; frame < m_held.size() && int(frame) < labelMap.size(); ++frame) {
        std::vector<bool>& held = m_held[frame];
        if (held.empty()) continue;
        TypedImage<unsigned char> const* values = labelFrame(labelMap, int(frame));
        if (!values || values->elementCount() != held.size()) {
            held.clear();
            continue;
        }
        unsigned char const* const pixels = values->pointer();
        for (std::size_t i = 0; i < held.size(); ++i)
            if (held[i] && pixels[i] != value) held[i] = false;
    }
}

bool RunContourMarker::removeFrom(SharedImageSet& labels) const {
    if (!m_drawn) return false;
    makeGlCurrent();
    bool removed = false;
    for (int frame = 0; frame < labels.size(); ++frame) {
        TypedImage<unsigned char>* values = labelFrame(labels, frame);
        if (!values) continue;
        std::vector<bool> const* held =
            std::size_t(frame) < m_held.size() ? &m_held[std::size_t(frame)] : nullptr;
        // A frame that held no 255 has an empty record.
        if (held && held->size() != values->elementCount()) held = nullptr;
        unsigned char* const pixels = values->pointer();
        bool changed = false;
        for (std::uint64_t i = 0, n = values->elementCount(); i < n; ++i)
            if (pixels[i] == value && !(held && (*held)[i])) {
                pixels[i] = 0;
                changed = true;
            }
        if (changed) labels.get(frame)->setDirtyMem();
        removed = removed || changed;
    }
    return removed;
}

void RunContourMarker::forget() {
    m_drawn = false;
    m_held.clear();
}

}  // namespace Kalvenor
