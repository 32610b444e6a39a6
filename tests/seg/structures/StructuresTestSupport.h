#pragma once

// Fixtures of the structures tests: label maps with configured values and a recorder of the
// structures view's signals.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructuresView.h"

namespace Kalvenor::StructuresTesting {

/// An unsigned 8-bit label map (modality LABEL) of the given size with a non-identity matrix,
/// whose component configures `values`.
inline std::unique_ptr<SharedImageSet> makeLabelMap(Eigen::Vector3i const& dims,
                                                    std::vector<int> const& values = {},
                                                    Eigen::Vector3d const& spacing = {1.0, 1.0, 1.0},
                                                    int matrixVariant = 1) {
    Testing::ImageSetOptions options;
    options.pixelType = 5121;
    options.dims = dims;
    options.spacing = spacing;
    options.modality = Data::LABEL;
    auto labelMap = Testing::makeImageSet(options);
    labelMap->setMatrix(Testing::nonIdentityMatrix(matrixVariant), 0);
    auto* component = labelMap->components().add(std::make_unique<LabelDataComponent>(labelMap.get()));
    for (int value : values) component->setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
    return labelMap;
}

inline LabelDataComponent& labelsOf(SharedImageSet& labelMap) {
    return *labelMap.components().get<LabelDataComponent>();
}

inline TypedImage<unsigned char>& voxels(SharedImageSet& labelMap, int frame = -1) {
    return static_cast<TypedImage<unsigned char>&>(*labelMap.mem(frame));
}

/// Records the view's three signals as "+v", "~v" and "-v" (v the label value; a removed
/// structure's value is looked up from what was recorded when it was added, never read from it).
struct ViewRecorder : SignalReceiver {
    explicit ViewRecorder(Seg::StructuresView& view) {
        for (Seg::Structure* s : view.structures()) values[s] = s->labelValue();
        view.structureAdded.connect(this, [this](Seg::Structure* s) {
            values[s] = s->labelValue();
            events.push_back("+" + std::to_string(s->labelValue()));
        });
        view.structureChanged.connect(
            this, [this](Seg::Structure* s) { events.push_back("~" + std::to_string(s->labelValue())); });
        view.structureRemoved.connect(
            this, [this](Seg::Structure* s) { events.push_back("-" + std::to_string(values[s])); });
    }
    std::map<Seg::Structure const*, int> values;
    std::vector<std::string> events;
};

}  // namespace Kalvenor::StructuresTesting
