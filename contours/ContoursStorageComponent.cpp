/*
 * Keeps contours in a vector of per-frame lists and hands out shared pointers or references to the
 * contours themselves, so a change made through one shows up here. Both `add` overloads go through
 * `store`, which relies on `contours(frame)` to grow the vector; the other per-frame lookups test
 * `inRange` first and add no slots. Comparing and saving walk the slots from 0 upwards.
 * `configure` builds a complete new vector before replacing the old one and bounds its length
 * through `slotLimit`, so the parent has to be set before loading for its frame count to apply.
 */
#include "contours/ContoursStorageComponent.h"

#include <Eigen/Geometry>
#include <algorithm>

#include "host/core/properties/Properties.h"
#include "host/data/geometry/FrameBasedPointCloud.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TrackedSharedImageSet.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kFrameCountKey = "frameCount";

std::string frameBlockName(int frame) {
    return "frame " + std::to_string(frame);
}

}  // namespace

ContoursStorageComponent::ContoursStorageComponent() = default;

// The parent is not taken over: `m_parent` starts out null in the copy until `setParent` is called
// on it.
ContoursStorageComponent::ContoursStorageComponent(ContoursStorageComponent const& other)
    : DataComponent<ContoursStorageComponent>(other), DataComponentWithParentInterface(other) {
    *this = other;
}

ContoursStorageComponent& ContoursStorageComponent::operator=(ContoursStorageComponent const& other) {
    if (&other == this) return *this;
    // The copies are built aside and moved in last, so an exception while copying leaves the old
    // contents in place. Copying the vector directly would copy only the pointers, and both
    // components would then edit the same contours. `m_parent` keeps its value.
    std::vector<ContourList> copies(other.m_frames.size());
    for (std::size_t f = 0; f < copies.size(); ++f)
        for (auto const& contour : other.m_frames[f])
            copies[f].push_back(std::make_shared<Contour>(*contour));
    m_frames = std::move(copies);
    return *this;
}

ContoursStorageComponent::~ContoursStorageComponent() = default;

bool ContoursStorageComponent::equals(DataComponentBase const& other) const {
    // The cast gives null for a component of another type, which then counts as unequal.
    auto const* contours = dynamic_cast<ContoursStorageComponent const*>(&other);
    return contours && *this == *contours;
}

// The pointer must not be null. With two slots present, a contour of frame 4 grows the vector to
// five slots and gets index 0 in slot 4.
int ContoursStorageComponent::store(std::shared_ptr<Contour> contour) {
    int const frame = contour->frame;
    if (frame < 0) return -1;
    ContourList& slot = contours(frame);
    slot.push_back(std::move(contour));
    return int(slot.size()) - 1;
}

int ContoursStorageComponent::add(Contour const& c) {
    return store(std::make_shared<Contour>(c));
}

int ContoursStorageComponent::add(Contour&& c) {
    return store(std::make_shared<Contour>(std::move(c)));
}

// The reference lasts until the vector of slots is resized or replaced, for instance by asking for
// a higher frame, by assignment or by `configure`.
ContoursStorageComponent::ContourList& ContoursStorageComponent::contours(int frame) {
    if (frame < 0) {
        // A spare list per thread gives the negative case something to refer to. It is emptied on
        // each such request, so contours pushed into it are not kept.
        static thread_local ContourList detached;
        detached.clear();
        return detached;
    }
    if (frame >= int(m_frames.size())) m_frames.resize(std::size_t(frame) + 1);
    return m_frames[std::size_t(frame)];
}

ContoursStorageComponent::ContourList ContoursStorageComponent::contours() const {
    ContourList all;
    for (ContourList const& slot : m_frames) all.insert(all.end(), slot.begin(), slot.end());
    return all;
}

bool ContoursStorageComponent::remove(int frame, int index) {
    if (!inRange(frame)) return false;
    ContourList& slot = m_frames[std::size_t(frame)];
    if (index < 0 || index >= int(slot.size())) return false;
    // Later contours in the slot move down by one, which outdates indices handed out for them
    // earlier. When removing several, go from the highest index down.
    slot.erase(slot.begin() + index);
    return true;
}

void ContoursStorageComponent::removeAll() {
    m_frames.clear();
}

void ContoursStorageComponent::removeAll(int frame) {
    if (inRange(frame)) m_frames[std::size_t(frame)].clear();
}

int ContoursStorageComponent::size() const {
    int count = 0;
    for (ContourList const& slot : m_frames) count += int(slot.size());
    return count;
}

int ContoursStorageComponent::size(int frame) const {
    return inRange(frame) ? int(m_frames[std::size_t(frame)].size()) : 0;
}

bool ContoursStorageComponent::hasContours(int frame, std::optional<Contour::CreationModes> mode) const {
    if (!inRange(frame)) return false;
    ContourList const& slot = m_frames[std::size_t(frame)];
    if (!mode) return !slot.empty();
    return std::any_of(slot.begin(), slot.end(), [&](auto const& c) { return c->creationMode == *mode; });
}

// The pairs hold plain references and share no ownership, so they must not outlive the contours
// they refer to.
std::vector<std::pair<Contour&, int>> ContoursStorageComponent::filterContours(Contour::CreationModes flags,
                                                                               std::optional<int> frame) {
    std::vector<std::pair<Contour&, int>> selected;
    auto search = [&](ContourList const& slot) {
        for (std::size_t i = 0; i < slot.size(); ++i) {
            Contour::CreationModes const mode = slot[i]->creationMode;
            // With flags 011, modes 001 and 011 are selected and 101 is not. Mode 000 is a subset
            // too, but the next test drops it unless the flags are 000 themselves.
            bool const subset = (mode & ~flags).none();
            if (subset && (flags.none() || mode.any())) selected.emplace_back(*slot[i], int(i));
        }
    };
    if (frame) {
        if (inRange(*frame)) search(m_frames[std::size_t(*frame)]);
    } else {
        for (ContourList const& slot : m_frames) search(slot);
    }
    return selected;
}

std::unique_ptr<FrameBasedPointCloud> ContoursStorageComponent::createPointCloud(TrackedSharedImageSet& sweep,
                                                                                 int labelValue) const {
    std::vector<std::uint64_t> frameIndices;
    std::vector<Eigen::Vector3d> framePoints;
    for (ContourList const& slot : m_frames)
        for (auto const& contour : slot) {
            if (contour->labelValue != labelValue) continue;
            // Contour points are world coordinates; the cloud keeps each in its frame's centred image
            // coordinates. A frame the sweep lacks keeps the points as they are.
            bool const known = contour->frame >= 0 && contour->frame < sweep.size();
            Eigen::Matrix4d const worldToFrame =
                known ? sweep.matrix(contour->frame) : Eigen::Matrix4d::Identity().eval();
            for (Eigen::Vector3d const& p : contour->points) {
                framePoints.push_back((worldToFrame * p.homogeneous()).head<3>());
                // A contour's `frame` can be changed after filing; a negative one would wrap to a
                // huge index when made unsigned, so it is tagged 0.
                frameIndices.push_back(std::uint64_t(std::max(contour->frame, 0)));
            }
        }
    return std::make_unique<FrameBasedPointCloud>(std::vector<TrackedSharedImageSet*>{&sweep},
                                                  std::move(frameIndices), std::move(framePoints), "");
}

bool ContoursStorageComponent::operator==(ContoursStorageComponent const& other) const {
    // Flattening makes empty slots vanish. A difference in slot alone is therefore not seen here,
    // only what the comparison of the contours themselves notices.
    ContourList const mine = contours(), theirs = other.contours();
    if (mine.size() != theirs.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (*mine[i] != *theirs[i]) return false;
    return true;
}

void ContoursStorageComponent::configuration(Properties* p) const {
    if (!p) return;
    p->setParam(kFrameCountKey, std::uint64_t(m_frames.size()));
    for (std::size_t f = 0; f < m_frames.size(); ++f) {
        // Names keep the real slot number, so gaps survive: with slots 0 and 2 filled, "frame 0"
        // and "frame 2" are written, and a count of 3 tells the reader how far to look.
        if (m_frames[f].empty()) continue;
        Properties* frameBlock = p->addSubProperties(frameBlockName(int(f)));
        for (std::size_t i = 0; i < m_frames[f].size(); ++i)
            m_frames[f][i]->configuration(frameBlock->addSubProperties("contour " + std::to_string(i)));
    }
}

int ContoursStorageComponent::slotLimit() const {
    if (auto const* set = dynamic_cast<SharedImageSet const*>(m_parent)) return set->size();
    return maxFrameSlots;
}

void ContoursStorageComponent::configure(Properties const* p) {
    if (!p) return;
    int count = 0;
    if (!p->param(kFrameCountKey, count) || count < 1) count = 0;
    // The limit has to come before the allocation. For a set of 10 frames and a stored count of
    // 5000, ten slots are made and blocks from "frame 10" on are ignored. A missing count, or one
    // below 1, leaves the component empty.
    count = std::min(count, slotLimit());
    std::vector<ContourList> frames(static_cast<std::size_t>(count));
    for (int f = 0; f < count; ++f) {
        Properties const* frameBlock = p->subProperties(frameBlockName(f));
        if (!frameBlock) continue;
        for (Properties const* block : frameBlock->subProperties()) {
            auto contour = std::make_shared<Contour>();
            contour->configure(block);
            frames[std::size_t(f)].push_back(std::move(contour));
        }
    }
    m_frames = std::move(frames);
}

}  // namespace Kalvenor::Seg
