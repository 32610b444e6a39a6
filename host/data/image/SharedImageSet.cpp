/*
 * Keeps a list of shared frames in step with a per-frame component list inherited from the base
 * classes. Reads go through `resolve`, which turns a requested index into a usable one or -1, so
 * the accessors built on `get` only have to handle null. Appending funnels into the `add` overload
 * that takes a `SharedImage`, which grows the frames first and the components second. Cloning
 * first asks a virtual hook for an empty set and then fills it through a second one, so a subclass
 * decides the class of its copies.
 */
#include "host/data/image/SharedImageSet.h"

#include "host/core/log/Log.h"

#include <fmt/format.h>

#include <algorithm>

namespace Kalvenor {

namespace {
constexpr char kCategory[] = "Data.SharedImageSet";
}

SharedImageSet::SharedImageSet() = default;

SharedImageSet::SharedImageSet(std::shared_ptr<Image> image) { add(std::move(image)); }

SharedImageSet::SharedImageSet(std::shared_ptr<SharedImage> image) { add(std::move(image)); }

SharedImageSet::~SharedImageSet() = default;

int SharedImageSet::kind() const {
    // Only the first frame decides between 2D and volume. A set whose first frame has 1 slice and
    // whose second has 40 therefore counts as an image sequence, 3.
    bool const volume = !m_frames.empty() && m_frames.front()->descriptor().slices > 1;
    if (m_frames.size() <= 1) return volume ? Volume : Image2D;
    return volume ? VolumeSequence : ImageSequence2D;
}

std::string SharedImageSet::describe() const {
    std::string text = Data::describe() + fmt::format(", {} frame(s)", m_frames.size());
    if (!m_frames.empty()) text += ", " + m_frames.front()->descriptor().describe();
    return text;
}

int SharedImageSet::focusedIndex() const {
    // Must come before the clamp: with no frames the upper bound would be -1, below the lower
    // bound 0, which `std::clamp` does not allow.
    if (m_frames.empty()) return -1;
    return std::clamp(selection().focus(), 0, size() - 1);
}

int SharedImageSet::resolve(int index) const {
    // -1 on an empty set stays -1 without a log entry; only other indices outside the range are
    // reported. With 3 frames, 2 passes, while 3 and -2 are logged.
    if (index == -1) return focusedIndex();
    if (index >= 0 && index < size()) return index;
    KALVENOR_LOG(Log::Error, kCategory, fmt::format("Frame index {} is outside a set of {} frame(s)", index, size()));
    return -1;
}

SharedImage* SharedImageSet::get(int index) const { return getShared(index).get(); }

std::shared_ptr<SharedImage> SharedImageSet::getShared(int index) const {
    int const i = resolve(index);
    return i < 0 ? nullptr : m_frames[std::size_t(i)];
}

Image const* SharedImageSet::img(int index) const {
    SharedImage* frame = get(index);
    return frame ? frame->img() : nullptr;
}

MemImage* SharedImageSet::mem(int index) const {
    SharedImage* frame = get(index);
    return frame ? frame->mem() : nullptr;
}

std::shared_ptr<GpuImageHandle> SharedImageSet::gl(int index) const {
    SharedImage* frame = get(index);
    return frame ? frame->gl() : nullptr;
}

void SharedImageSet::add(std::shared_ptr<SharedImage> frame) {
    if (!frame) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot add a null frame to an image set");
        return;
    }
    m_frames.push_back(std::move(frame));
    // Runs after the push, so `size() - 1` is the new frame's own index.
    insertElementComponents(size() - 1);
}

void SharedImageSet::add(std::shared_ptr<Image> image, Eigen::Matrix4d const& matrixFromWorld) {
    if (!image) {
        KALVENOR_LOG(Log::Error, kCategory, "Cannot add a null image to an image set");
        return;
    }
    auto frame = std::make_shared<SharedImage>(std::move(image));
    frame->setMatrix(matrixFromWorld);
    add(std::move(frame));
}

void SharedImageSet::add(std::vector<std::shared_ptr<SharedImage>> const& frames) {
    for (auto const& frame : frames) add(frame);
}

bool SharedImageSet::replace(int index, std::shared_ptr<SharedImage> frame) {
    int const i = resolve(index);
    if (i < 0 || !frame) {
        // Reports only the null frame, since `resolve` has already logged an index that is out of
        // range.
        if (i >= 0) KALVENOR_LOG(Log::Error, kCategory, "Cannot put a null frame into an image set");
        return false;
    }
    // The element components at this index stay as they are and now belong to the new frame.
    m_frames[std::size_t(i)] = std::move(frame);
    return true;
}

void SharedImageSet::removeLast() {
    if (m_frames.empty()) return;
    m_frames.pop_back();
    // After the pop, `size()` equals the index the removed frame had: dropping the last of 3
    // frames removes the components at index 2.
    removeElementComponents(size());
}

void SharedImageSet::clear() {
    m_frames.clear();
    clearElementComponents();
}

std::unique_ptr<SharedImageSet> SharedImageSet::createEmpty() const { return std::make_unique<SharedImageSet>(); }

void SharedImageSet::cloneInto(SharedImageSet& target, Flags<CloneOptions> options) const {
    target.clear();
    target.copyDataFrom(*this);
    target.m_properties = m_properties;
    target.setSelection(selection());
    // Tested before `WorkingCopy`, so a combination of both gives a set without frames.
    if (options.test(EmptyCopy)) return;
    for (auto const& frame : m_frames) {
        std::shared_ptr<SharedImage> copy;
        if (options.test(WorkingCopy)) {
            std::shared_ptr<MemImage> pixels = frame->sharedMem();
            if (pixels) {
                // The new frame has its own matrix but points at the same pixels, so moving the
                // copy leaves the original in place while pixel edits show in both.
                copy = std::make_shared<SharedImage>(std::shared_ptr<Image>(pixels));
                copy->setMatrix(frame->matrix());
            }
        } else {
            copy = frame->clone();
        }
        if (!copy) {
            KALVENOR_LOG(Log::Error, kCategory, "An image set copy lacks a frame whose pixels were not available");
            continue;
        }
        target.add(std::move(copy));
    }
    // Components are matched to frames by index. If a frame was skipped above, later ones have
    // moved down by one, so the components are copied only when the counts agree.
    if (target.size() == size()) target.copyElementComponentsFrom(*this);
}

std::unique_ptr<SharedImageSet> SharedImageSet::clone(Flags<CloneOptions> options) const {
    std::unique_ptr<SharedImageSet> copy = createEmpty();
    cloneInto(*copy, options);
    return copy;
}

Eigen::Matrix4d SharedImageSet::matrixFromWorld() const {
    int const i = focusedIndex();
    return i < 0 ? Eigen::Matrix4d::Identity() : m_frames[std::size_t(i)]->matrix();
}

void SharedImageSet::setMatrixFromWorld(Eigen::Matrix4d const& matrix) {
    // Frames are shared by pointer, so other sets holding the same frames see the new matrix too.
    for (auto const& frame : m_frames) frame->setMatrix(matrix);
}

Eigen::Matrix4d SharedImageSet::matrix(int index) const {
    SharedImage* frame = get(index);
    return frame ? frame->matrix() : Eigen::Matrix4d::Identity();
}

void SharedImageSet::setMatrix(Eigen::Matrix4d const& matrixFromWorld, int index) {
    if (SharedImage* frame = get(index)) frame->setMatrix(matrixFromWorld);
}

}  // namespace Kalvenor
