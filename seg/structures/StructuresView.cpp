/*
 * Keeps one list of owned structures in step with the configured labels of several label maps, and
 * renders masks of where other structures lie. Each followed map has an entry with its component,
 * signal connections, raw structure pointers and sorted label values, while m_structures holds the
 * ownership. A component change leads to onLabelDataComponentChanged, which compares configured
 * with known values and calls removeStructure or addStructure for the differences. Signals go out
 * after the lists are updated, and since receivers may call back into the view, the loops work on
 * copies or look entries up again.
 */
#include "seg/structures/StructuresView.h"

#include <algorithm>
#include <set>

#include "host/core/log/Log.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/AlignedBox.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/ImageProgram.h"
#include "host/gl/state/Sampler.h"
#include "seg/structures/Structure.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.StructuresView";
constexpr char const* kMaskShader = "KalvenorSeg/StructuresViewOtherLabelsMask.frag";
// Label values must be read unblended: linear filtering between labels 2 and 4 could yield 3, a
// different structure.
constexpr int kNearest = 9728;

// Creates the component on demand, so a label map without one can be followed and simply starts
// with no structures.
LabelDataComponent& labelComponentOf(SharedImageSet& labelMap) {
    if (auto* existing = labelMap.components().get<LabelDataComponent>()) return *existing;
    return *labelMap.components().add(std::make_unique<LabelDataComponent>(&labelMap));
}

// Label 0 is left out and so gets no structure by following a map. The values keep the iteration
// order of getLabelConfigs, and std::set_difference in onLabelDataComponentChanged needs them
// ascending.
std::vector<int> configuredValues(LabelDataComponent const& component) {
    std::vector<int> values;
    for (auto const& entry : component.getLabelConfigs())
        if (entry.first != 0) values.push_back(entry.first);
    return values;
}

}  // namespace

StructuresView::StructuresView(std::vector<SharedImageSet*> const& labelMaps) {
    setLabelMaps(labelMaps);
}

StructuresView::~StructuresView() {
    // Nothing is announced while the view goes: receivers may already be gone.
    m_maskPrograms.clear();
    m_sampler.reset();
    for (auto& entry : m_labelMaps)
        for (auto const& connection : entry.second.connections)
            if (connection) connection->disconnect();
    // The entries hold raw pointers into m_structures, so they go before the structures
    // themselves.
    m_labelMaps.clear();
    m_structures.clear();
}

void StructuresView::setLabelMaps(std::vector<SharedImageSet*> const& labelMaps) {
    // Iterates over the copy returned by labelMaps(), because removeLabelMap erases from
    // m_labelMaps. The parameter hides the method of the same name, hence this->. A map in both
    // the old and the new list is removed too, so its structures are made anew and earlier
    // pointers to them become invalid.
    for (SharedImageSet* labelMap : this->labelMaps()) removeLabelMap(labelMap);
    for (SharedImageSet* labelMap : labelMaps) addLabelMap(labelMap);
}

void StructuresView::addLabelMap(SharedImageSet* labelMap) {
    if (!labelMap) return;
    if (labelMap->modality() != Data::LABEL) {
        KALVENOR_LOG(Log::Warning, kCategory,
                     "Skip adding image " + labelMap->name() + " because its modality is not LABEL");
        return;
    }
    LabelDataComponent& component = labelComponentOf(*labelMap);
    LabelMapInfo& info = m_labelMaps[labelMap];
    info.component = &component;
    // The connections are stored so that removeLabelMap and the destructor can cut them one by
    // one.
    info.connections.push_back(
        component.changedSignal.connect(this, &StructuresView::onLabelDataComponentChanged));
    info.connections.push_back(
        labelMap->deletedSignal.connect(this, [this, labelMap](Data const*) { removeLabelMap(labelMap); }));
    // These values are already configured, so addStructure goes straight to creating the structure
    // without writing to the component.
    for (int value : configuredValues(component)) addStructure(*labelMap, value);
}

Structure* StructuresView::addStructure(SharedImageSet& labelMap, int labelValue) {
    LabelDataComponent& component = labelComponentOf(labelMap);
    if (!component.hasLabel(labelValue)) {
        // Configuring the value makes a followed label map's own change handler create its structure;
        // that one is returned instead of a second structure for the same value.
        component.setLabelConfig(labelValue, LabelDataComponent::defaultLabelConfig(labelValue));
        // Looked up only after setLabelConfig, whose handler may have changed the entries. A map
        // that is not followed, or value 0, which configuredValues skips, finds no structure here
        // and gets one below.
        auto followed = m_labelMaps.find(&labelMap);
        if (followed != m_labelMaps.end()) {
            LabelMapInfo const& info = followed->second;
            for (std::size_t i = 0; i < info.structures.size(); ++i)
                if (info.structures[i]->labelValue() == labelValue) return info.structures[i];
        }
    }
    // The value is configured by now, so the Structure constructor neither logs its warning nor
    // writes a default.
    m_structures.push_back(std::make_unique<Structure>(labelMap, labelValue));
    Structure* structure = m_structures.back().get();
    LabelMapInfo& info = m_labelMaps[&labelMap];
    info.component = &component;
    info.structures.push_back(structure);
    // Keeps the values ascending for std::set_difference: inserting 5 into 1, 3, 7 finds the
    // position of 7 and gives 1, 3, 5, 7.
    info.labelValues.insert(std::lower_bound(info.labelValues.begin(), info.labelValues.end(), labelValue),
                            labelValue);
    structure->changed.connect(this, [this, structure] { structureChanged.emitSignal(structure); });
    // Emitted last, when the structure is in both lists and its changes are already forwarded, so
    // receivers can query the view for it.
    structureAdded.emitSignal(structure);
    return structure;
}

// Leaves the label map's entry alone: callers must first have taken the pointer out of it, or it
// would keep a dangling one. An unknown pointer is ignored without a signal.
void StructuresView::destroyStructure(Structure* structure) {
    auto it = std::find_if(m_structures.begin(), m_structures.end(),
                           [structure](auto const& owned) { return owned.get() == structure; });
    if (it == m_structures.end()) return;
    // Only the owning pointers move within the vector, so raw pointers to the other structures
    // stay valid.
    m_structures.erase(it);
    structureRemoved.emitSignal(structure);
}

void StructuresView::removeStructure(Structure* structure) {
    // Ownership is checked by address before the pointer is dereferenced, so one that the view
    // does not hold is not read.
    auto it = std::find_if(m_structures.begin(), m_structures.end(),
                           [structure](auto const& owned) { return owned.get() == structure; });
    if (it == m_structures.end()) return;
    auto followed = m_labelMaps.find(&structure->labelMap());
    if (followed != m_labelMaps.end()) {
        // Both lists are cleaned while the structure still exists, since its label value is needed
        // to find the entry to erase.
        LabelMapInfo& info = followed->second;
        info.structures.erase(std::remove(info.structures.begin(), info.structures.end(), structure),
                              info.structures.end());
        auto value = std::find(info.labelValues.begin(), info.labelValues.end(), structure->labelValue());
        if (value != info.labelValues.end()) info.labelValues.erase(value);
    }
    destroyStructure(structure);
}

void StructuresView::removeLabelMap(SharedImageSet const* labelMap) {
    auto followed = m_labelMaps.find(const_cast<SharedImageSet*>(labelMap));
    if (followed == m_labelMaps.end()) return;
    // The entry is moved out and erased first. Receivers of structureRemoved then no longer find
    // the map in labelMaps(), and the loop below runs over a local list that they cannot alter. It
    // also lets destroyStructure be called directly, as no entry is left to clean. The label
    // configurations in the component stay as they are.
    LabelMapInfo info = std::move(followed->second);
    m_labelMaps.erase(followed);
    for (auto const& connection : info.connections)
        if (connection) connection->disconnect();
    for (Structure* structure : info.structures) destroyStructure(structure);
}

// Linear search by component address. The result points into m_labelMaps and holds until that
// entry is erased; inserting other entries does not move it.
StructuresView::LabelMapInfo* StructuresView::infoOf(LabelDataComponent const* component) {
    for (auto& entry : m_labelMaps)
        if (entry.second.component == component) return &entry.second;
    return nullptr;
}

void StructuresView::onLabelDataComponentChanged(LabelDataComponent* component) {
    LabelMapInfo* info = infoOf(component);
    if (!info) return;
    SharedImageSet* labelMap = nullptr;
    for (auto& entry : m_labelMaps)
        if (&entry.second == info) labelMap = entry.first;
    std::vector<int> const configured = configuredValues(*component);
    // A copy, because removeStructure and addStructure edit the entry's list. With 1, 2, 5
    // existing and 2, 5, 7 configured, toRemove becomes 1 and toAdd becomes 7; 2 and 5 keep their
    // structures.
    std::vector<int> const existing = info->labelValues;
    std::vector<int> toRemove, toAdd;
    std::set_difference(existing.begin(), existing.end(), configured.begin(), configured.end(),
                        std::back_inserter(toRemove));
    std::set_difference(configured.begin(), configured.end(), existing.begin(), existing.end(),
                        std::back_inserter(toAdd));
    for (int value : toRemove) {
        // Looked up again for each value, since a receiver of structureRemoved may have dropped
        // the label map, which leaves info dangling.
        auto current = m_labelMaps.find(labelMap);
        if (current == m_labelMaps.end()) return;
        for (Structure* structure : current->second.structures)
            if (structure->labelValue() == value) {
                // This erases from the vector being iterated, so the loop has to end right after
                // it.
                removeStructure(structure);
                break;
            }
    }
    for (int value : toAdd) {
        // Without this check addStructure would create a new entry for a map that a receiver has
        // just removed.
        if (m_labelMaps.find(labelMap) == m_labelMaps.end()) return;
        addStructure(*labelMap, value);
    }
}

// Lists the structures in the order they were created. The vector is a snapshot, but its pointers
// end with the structures.
std::vector<Structure*> StructuresView::structures() {
    std::vector<Structure*> result;
    for (auto const& structure : m_structures) result.push_back(structure.get());
    return result;
}

std::vector<Structure const*> StructuresView::structures() const {
    std::vector<Structure const*> result;
    for (auto const& structure : m_structures) result.push_back(structure.get());
    return result;
}

std::vector<Structure*> StructuresView::structuresOf(SharedImageSet const* labelMap) {
    std::vector<Structure*> result;
    for (auto const& structure : m_structures)
        if (&structure->labelMap() == labelMap) result.push_back(structure.get());
    return result;
}

std::vector<Structure const*> StructuresView::structuresOf(SharedImageSet const* labelMap) const {
    std::vector<Structure const*> result;
    for (auto const& structure : m_structures)
        if (&structure->labelMap() == labelMap) result.push_back(structure.get());
    return result;
}

// The order is that of an unordered map and so unspecified. Callers may remove label maps while
// going through the copy.
std::vector<SharedImageSet*> StructuresView::labelMaps() {
    std::vector<SharedImageSet*> result;
    for (auto const& entry : m_labelMaps) result.push_back(entry.first);
    return result;
}

std::vector<SharedImageSet const*> StructuresView::labelMaps() const {
    std::vector<SharedImageSet const*> result;
    for (auto const& entry : m_labelMaps) result.push_back(entry.first);
    return result;
}

std::unique_ptr<SharedImage> StructuresView::computeOtherLabelsMask(Structure const& structure,
                                                                    StructureSelection selection) const {
    std::vector<Structure const*> others;
    // Candidates come from all label maps, not just the structure's own. VisibleOnly keeps those
    // visible in 2D or in 3D.
    for (auto const& candidate : m_structures) {
        if (candidate.get() == &structure) continue;
        if (selection == VisibleOnly && !candidate->isVisible()) continue;
        others.push_back(candidate.get());
    }
    return computeOtherLabelsMask(structure, others);
}

std::unique_ptr<SharedImage> StructuresView::computeOtherLabelsMask(
    Structure const& structure, std::vector<Structure const*> const& others) const {
    SharedImage* reference = structure.labelMap().get(-1);
    if (!reference) return nullptr;
    ImageDescriptor const& descriptor = reference->descriptor();
    // With nothing to exclude the mask is 1 everywhere, so it is filled in main memory without
    // running a shader.
    if (others.empty()) {
        auto ones = MemImage::create(descriptor);
        if (auto* bytes = dynamic_cast<TypedImage<unsigned char>*>(ones.get())) bytes->fill(1);
        auto output = std::make_unique<SharedImage>(std::move(ones));
        output->setMatrix(reference->matrix());
        output->setDirtyMem();
        return output;
    }
    auto output = std::make_unique<SharedImage>(std::make_shared<GlImage>(descriptor));
    output->setMatrix(reference->matrix());

    // One pass per label map, with the values of its structures; the first pass starts from 1.
    std::vector<std::pair<SharedImageSet*, std::vector<int>>> groups;
    // Collects the values by label map: values 3 and 5 of one map and 1 of another give two
    // groups, 3, 5 and 1, and thus two passes.
    for (Structure const* other : others) {
        SharedImageSet* labelMap = &other->labelMap();
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [labelMap](auto const& g) { return g.first == labelMap; });
        if (group == groups.end()) {
            groups.emplace_back(labelMap, std::vector<int>());
            // emplace_back may reallocate and invalidate the iterator, so it is taken anew.
            group = groups.end() - 1;
        }
        group->second.push_back(other->labelValue());
    }
    if (!m_sampler) m_sampler = std::make_unique<GL::Sampler>(kNearest, kNearest);
    auto target = std::dynamic_pointer_cast<GlImage>(output->gl());
    if (!target) return nullptr;
    bool first = true;
    for (auto const& [labelMap, values] : groups) {
        SharedImage* input = labelMap->get(-1);
        if (!input) continue;
        auto texture = std::dynamic_pointer_cast<GlImage>(input->gl());
        if (!texture) continue;
        bool const threeD = input->descriptor().slices > 1;
        // The lookup inserts an empty slot on first use. The program compiled into it serves later
        // passes and calls of the same dimensionality.
        auto& program = m_maskPrograms[threeD];
        if (!program)
            program = std::make_unique<GL::ImageProgram>(kMaskShader,
                                                         GL::ImageProgram::genericSamplerDefine(threeD),
                                                         false, 0, GL::Program::CompileNow);
        // 1/255 is the normalised form of byte value 1. The setting is renewed on each pass
        // because a cached program may serve several: the first clears the target to 1, later ones
        // keep what earlier passes wrote.
        program->setClearOutputEnabled(first, Eigen::Vector4f::Constant(1.0f / 255.0f));
        if (!program->enable()) {
            KALVENOR_LOG(Log::Error, kCategory, "The other-labels mask program is not available");
            return nullptr;
        }
        program->setArgument("u_numLabels", int(values.size()));
        program->setArgument("u_activeLabels", values);
        // Read from right to left: reference texture to world, then world to input texture. This
        // lets label maps with another grid or pose be sampled at the right place.
        Eigen::Matrix4d const refToInput = input->worldToTextureMatrix() * reference->textureToWorldMatrix();
        program->setArgument("u_refToInput", refToInput);
        program->setArgument("u_input", *texture, *m_sampler);
        program->compute(*target, Geometry::AlignedBox());
        program->unbindImages(true);
        program->disable();
        // Reached only after a pass has run, so a label map skipped above does not use up the
        // initial clear.
        first = false;
    }
    // The passes wrote the GL side, whereas the branch without others marks the memory side.
    output->setDirtyGl();
    return output;
}

}  // namespace Kalvenor::Seg
