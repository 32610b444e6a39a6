#pragma once

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/core/util/NotCopyable.h"

namespace Kalvenor {
class LabelDataComponent;
class SharedImage;
class SharedImageSet;
class SignalConnection;
namespace GL {
class ImageProgram;
class Sampler;
}  // namespace GL
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;

/// The structures of a list of label maps: one for every non-zero label value that a label map's
/// `LabelDataComponent` configures, kept in step with the components and with the deletion of the
/// label maps. `structureRemoved` fires after the structure is destroyed: its argument is only a
/// key. GUI thread only.
class StructuresView : public SignalReceiver, public Utils::NotCopyable {
public:
    enum StructureSelection { All = 0, VisibleOnly = 1 };

    struct LabelMapInfo {
        LabelDataComponent* component = nullptr;
        std::vector<Structure*> structures;
        std::vector<int> labelValues;  ///< ascending
        std::vector<std::shared_ptr<SignalConnection>> connections;
    };

    explicit StructuresView(std::vector<SharedImageSet*> const& labelMaps = {});
    ~StructuresView() override;

    void setLabelMaps(std::vector<SharedImageSet*> const& labelMaps);
    /// Follows a label map of modality LABEL and creates its structures.
    void addLabelMap(SharedImageSet* labelMap);
    void removeLabelMap(SharedImageSet const* labelMap);

    /// Creates the structure of `labelValue` (configuring the value when needed) and returns it.
    Structure* addStructure(SharedImageSet& labelMap, int labelValue);
    void removeStructure(Structure* structure);

    /// Creates and removes structures so that they match the component's configured values.
    void onLabelDataComponentChanged(LabelDataComponent* component);

    std::vector<Structure*> structures();
    std::vector<Structure const*> structures() const;
    std::vector<Structure*> structuresOf(SharedImageSet const* labelMap);
    std::vector<Structure const*> structuresOf(SharedImageSet const* labelMap) const;
    std::vector<SharedImageSet*> labelMaps();
    std::vector<SharedImageSet const*> labelMaps() const;

    /// An unsigned 8-bit image on the grid of the structure's focused frame: 1 where none of the
    /// other structures (all, or only the visible ones) lies, 0 where one does. Needs a current GL
    /// context.
    std::unique_ptr<SharedImage> computeOtherLabelsMask(Structure const& structure,
                                                        StructureSelection selection) const;
    std::unique_ptr<SharedImage> computeOtherLabelsMask(Structure const& structure,
                                                        std::vector<Structure const*> const& others) const;

    SignalImpl<false, Structure*> structureAdded;
    SignalImpl<false, Structure*> structureChanged;
    SignalImpl<false, Structure*> structureRemoved;

private:
    LabelMapInfo* infoOf(LabelDataComponent const* component);
    /// Takes the structure out of the list, destroys it and announces it.
    void destroyStructure(Structure* structure);

    std::vector<std::unique_ptr<Structure>> m_structures;
    std::unordered_map<SharedImageSet*, LabelMapInfo> m_labelMaps;
    /// One program per dimensionality of the input label map, made at first use.
    mutable std::map<bool, std::unique_ptr<GL::ImageProgram>> m_maskPrograms;
    mutable std::unique_ptr<GL::Sampler> m_sampler;
};

}  // namespace Kalvenor::Seg
