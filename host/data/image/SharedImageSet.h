#pragma once

#include "host/core/factory/Flags.h"
#include "host/core/properties/Properties.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/data/component/ElementwiseDataComponentList.h"
#include "host/data/image/SharedImage.h"
#include "host/data/model/Data.h"
#include "host/data/model/Selectable.h"

#include <memory>
#include <vector>

namespace Kalvenor {

/// An ordered set of image frames (each a shared `SharedImage`) forming one data item: a 2D image, a
/// volume, or a sequence of either. Frames may be shared with other sets; a set releases only its own
/// share of them.
///
/// Frame index -1 means the focused frame: the selection's focus, clamped to the existing frames.
/// Accessors return null for an empty set or an index out of range (logged as an error when the index
/// is neither -1 nor in range).
///
/// `properties()` holds free-form settings; keys in use: "name", "ClassData", "ClassLabels" and
/// "topDown" (bool: the rows of 2D frames are stored top to bottom).
class SharedImageSet : public Selectable, public ElementwiseDataComponentList, public SignalReceiver, public Data {
public:
    /// Options of `clone` (may be combined).
    enum CloneOptions : int {
        FullCopy = 0,     ///< independent deep copy of frames, settings and components
        EmptyCopy = 1,    ///< the settings and components only, no frames
        WorkingCopy = 4,  ///< new frames that share the pixel memory of the original's frames
    };

    SharedImageSet();
    explicit SharedImageSet(std::shared_ptr<Image> image);
    explicit SharedImageSet(std::shared_ptr<SharedImage> image);
    ~SharedImageSet() override;

    /// Computed from the frames: 1 (one 2D frame, or none), 2 (one volume), 3 (several 2D frames),
    /// 4 (several volumes).
    int kind() const override;
    std::string describe() const override;

    int size() const { return int(m_frames.size()); }
    bool empty() const { return m_frames.empty(); }
    /// The focused frame's index, -1 for an empty set.
    int focusedIndex() const;

    SharedImage* get(int index = -1) const;
    std::shared_ptr<SharedImage> getShared(int index = -1) const;
    Image const* img(int index = -1) const;
    MemImage* mem(int index = -1) const;
    std::shared_ptr<GpuImageHandle> gl(int index = -1) const;

    /// Appends a frame (null frames are refused with an error log).
    void add(std::shared_ptr<SharedImage> frame);
    void add(std::shared_ptr<Image> image, Eigen::Matrix4d const& matrixFromWorld = Eigen::Matrix4d::Identity());
    void add(std::vector<std::shared_ptr<SharedImage>> const& frames);
    /// Puts `frame` at `index` in place of the frame there; false (logged) for a bad index or null frame.
    bool replace(int index, std::shared_ptr<SharedImage> frame);
    /// Releases the last frame; nothing happens for an empty set.
    void removeLast();
    /// Releases every frame.
    void clear();

    /// A copy according to `options` (see `CloneOptions`); a tracked set clones into a tracked set.
    std::unique_ptr<SharedImageSet> clone(Flags<CloneOptions> options = {}) const;

    /// The focused frame's matrix (identity for an empty set); setting it sets every frame's.
    Eigen::Matrix4d matrixFromWorld() const override;
    void setMatrixFromWorld(Eigen::Matrix4d const& matrix) override;
    using Data::matrix;
    using Data::setMatrix;
    /// Per-frame matrix (identity for a bad index) and setter (ignored for a bad index).
    Eigen::Matrix4d matrix(int index) const;
    void setMatrix(Eigen::Matrix4d const& matrixFromWorld, int index);

    Properties& properties() { return m_properties; }
    Properties const& properties() const { return m_properties; }

protected:
    /// A new empty set of the same class (used by `clone`).
    virtual std::unique_ptr<SharedImageSet> createEmpty() const;
    /// Copies settings, components and (per `options`) frames into `target`.
    virtual void cloneInto(SharedImageSet& target, Flags<CloneOptions> options) const;

private:
    /// Index into `m_frames` for `index` (-1 = focused); -1 when there is none.
    int resolve(int index) const;

    Properties m_properties;
    std::vector<std::shared_ptr<SharedImage>> m_frames;
};

}  // namespace Kalvenor
