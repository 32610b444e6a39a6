/*
 * Keeps, per frame, what the contour marker covers, and puts it back on request. A run fetches a
 * frame's entry array through entries() and fills it with the static mark and unmark; removeFrom()
 * later applies unmark to a label map or a copy of it. Removal leaves the entries untouched, so it
 * can be repeated on other copies.
 */
#include "segmentation/randomwalker/RunContourMarker.h"

#include <algorithm>
#include <new>

#include "host/core/log/Log.h"
#include "host/core/util/MemoryBudget.h"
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

}  // namespace

RunContourMarker::Entry* RunContourMarker::entries(int frame, std::uint64_t pixels) {
    if (frame < 0) return nullptr;
    // Growing the outer vector moves the inner ones, so entry pointers already handed out for
    // other frames stay valid. Frames skipped over get empty entries.
    if (m_entries.size() <= std::size_t(frame)) m_entries.resize(std::size_t(frame) + 1);
    std::vector<Entry>& entries = m_entries[std::size_t(frame)];
    // An unchanged size keeps the entries of earlier runs, without which their markers could no
    // longer be taken out.
    if (entries.size() == pixels) return entries.data();
    entries.clear();
    char const* const what = "Keeping what the segmentation's contour covers in the label map";
    if (!MemoryBudget::fits(MemoryBudget::Need().add({std::int64_t(pixels)}, sizeof(Entry)), "", what))
        return nullptr;
    try {
        entries.assign(pixels, Entry(0));
    } catch (std::bad_alloc const&) {
        // A fresh vector also releases the capacity that clear() kept, and leaves the frame as one
        // without entries.
        entries = std::vector<Entry>();
        KALVENOR_LOG(Log::Error, "", std::string(what) + " needs more memory than the process can have");
        return nullptr;
    }
    return entries.data();
}

bool RunContourMarker::drawn() const {
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [](std::vector<Entry> const& entries) { return !entries.empty(); });
}

bool RunContourMarker::marked(int frame, std::uint64_t pixel) const {
    if (frame < 0 || std::size_t(frame) >= m_entries.size()) return false;
    std::vector<Entry> const& entries = m_entries[std::size_t(frame)];
    return pixel < entries.size() && entries[std::size_t(pixel)] != 0;
}

bool RunContourMarker::removeFrom(SharedImageSet& labels) const {
    bool removed = false;
    // The call stands before the ||, so a frame that changed does not keep the later ones from
    // being processed.
    for (int frame = 0; frame < labels.size(); ++frame) removed = removeFrom(labels, frame) || removed;
    return removed;
}

bool RunContourMarker::removeFrom(SharedImageSet& labels, int frame) const {
    if (frame < 0 || std::size_t(frame) >= m_entries.size() || frame >= labels.size()) return false;
    std::vector<Entry> const& entries = m_entries[std::size_t(frame)];
    if (entries.empty()) return false;
    // The context must be current before mem() is called, since that may read the frame back from
    // the GPU.
    makeGlCurrent();
    auto* values = dynamic_cast<TypedImage<unsigned char>*>(labels.mem(frame));
    // A frame of another size is not the frame the entries were made for.
    if (!values || values->elementCount() != entries.size()) return false;
    unsigned char* const pixels = values->pointer();
    bool changed = false;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (pixels[i] == value && entries[i] != 0) {
            // An entry of 0x103 turns the 255 back into 3. An entry of 0x1ff covers a 255 of the
            // map's own, so the pixel stays 255 and does not count as changed.
            unmark(pixels[i], entries[i]);
            changed = changed || pixels[i] != value;
        }
    if (changed) labels.get(frame)->setDirtyMem();
    return changed;
}

}  // namespace Kalvenor
