#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "contours/Contour.h"
#include "host/data/component/DataComponent.h"
#include "host/data/component/DataComponentWithParentInterface.h"

namespace Kalvenor {

class FrameBasedPointCloud;
class TrackedSharedImageSet;

namespace Seg {

/// Contours kept with an image set (normally a label map), grouped by frame: slot f lists the
/// contours of frame f in insertion order. Saved and loaded with its set under the id
/// "ContoursStorageComponent".
///
/// Slots are made on demand and need not match the set's frame count; an empty and a missing slot
/// mean the same except in the saved "frameCount". A contour's own `frame` is not kept in step with
/// its slot: `add` files it under its `frame`, the reader under the enclosing frame block.
///
/// Contours are held by shared pointers: a contour handed out stays valid after the component
/// removes, replaces or reloads it (it is then no longer part of the component).
///
/// Reading ("frameCount" and the frame blocks below it) never allocates more slots than the set the
/// component belongs to has frames, nor more than `maxFrameSlots` without such a set, so a damaged
/// count cannot exhaust memory. No locks: callers serialise access (GUI thread).
class ContoursStorageComponent : public DataComponent<ContoursStorageComponent>,
                                 public DataComponentWithParentInterface {
public:
    using ContourList = std::vector<std::shared_ptr<Contour>>;
    /// The most slots a component outside any image set reads (the most frames an image file holds).
    static constexpr int maxFrameSlots = 65536;

    ContoursStorageComponent();
    ContoursStorageComponent(ContoursStorageComponent const& other);
    /// Deep copy: as many slots as `other`, each holding copies of its contours.
    ContoursStorageComponent& operator=(ContoursStorageComponent const& other);
    ~ContoursStorageComponent() override;

    std::string id() const override { return "ContoursStorageComponent"; }
    bool equals(DataComponentBase const& other) const override;
    void setParent(Data const* parent) override { m_parent = parent; }

    /// Files a copy of `c` in slot `c.frame` (slots are added up to it); returns its index in the slot.
    /// A negative frame files nothing and returns -1.
    int add(Contour const& c);
    int add(Contour&& c);

    /// The contours of one slot, made (with the slots before it) when missing. `frame` must be 0 or
    /// more; a negative one yields an empty list that is not part of the component.
    ContourList& contours(int frame);
    /// Every contour, slot 0 first, each slot in list order.
    ContourList contours() const;

    /// Removes one contour; false (nothing changes) for an index out of range.
    bool remove(int frame, int index);
    /// Removes every contour and every slot.
    void removeAll();
    /// Empties one slot (the slot count stays); nothing for a frame out of range.
    void removeAll(int frame);

    int size() const;
    int size(int frame) const;
    int frameCount() const { return int(m_frames.size()); }

    /// Whether the slot holds a contour, and, with a mode, one whose creation mode equals it.
    bool hasContours(int frame, std::optional<Contour::CreationModes> mode = std::nullopt) const;
    /// The contours whose creation mode is a subset of `flags` (non-empty when `flags` is), each
    /// with its index within its slot; all slots, or only `frame`.
    std::vector<std::pair<Contour&, int>> filterContours(Contour::CreationModes flags,
                                                         std::optional<int> frame = std::nullopt);

    /// The points of every contour of `labelValue`, each tagged with its contour's `frame`, as a point
    /// cloud over `sweep`.
    std::unique_ptr<FrameBasedPointCloud> createPointCloud(TrackedSharedImageSet& sweep,
                                                           int labelValue) const;

    /// Same contours in the same order, slot by slot; slot counts and empty slots do not matter.
    bool operator==(ContoursStorageComponent const& other) const;

    /// "frameCount", then "frame <i>" per non-empty slot with "contour <k>" per contour.
    void configuration(Properties* p) const override;
    /// Replaces the contents by the blocks written by `configuration` (see the class comment for the
    /// limit on slots).
    void configure(Properties const* p) override;

private:
    bool inRange(int frame) const { return frame >= 0 && frame < int(m_frames.size()); }
    int store(std::shared_ptr<Contour> contour);
    /// The most slots `configure` may make.
    int slotLimit() const;

    std::vector<ContourList> m_frames;
    Data const* m_parent = nullptr;
};

}  // namespace Seg
}  // namespace Kalvenor
