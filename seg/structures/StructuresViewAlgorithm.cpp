/*
 * Mirrors the label maps of a data model into a structures view, and creates, deletes and measures
 * structures there. A structure is never built here: its label value is configured on, or removed
 * from, the label component of a label map, and the view makes or destroys the structure in
 * response. A second table remembers for which reference image a label map was made, so that later
 * structures can share the map. The model owns the label maps and this code holds plain pointers
 * to them, so deletion signals must take those out in time. New label maps need a model, set
 * through setDataModel.
 */
#include "seg/structures/StructuresViewAlgorithm.h"

#include <algorithm>
#include <cstdint>
#include <set>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/geometry/AlignedBox.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/geometry/MeshProcessing.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/DataLink.h"
#include "host/data/model/DataModel.h"
#include "seg/structures/Structure.h"
#include "seg/structures/StructuresView.h"
#include "seg/tools/Utils.h"

namespace Kalvenor::Seg {

namespace {

constexpr char const* kCategory = "Seg.StructuresViewAlgorithm";
constexpr char const* kNoModel = "Can not create a new Structure if no DataModel is set.";

// Adds the component when the set has none yet, so callers can configure labels on a label map
// that never had any. The set owns the component, and the reference is good only as long as the
// set keeps it.
LabelDataComponent& labelComponentOf(SharedImageSet& labelMap) {
    if (auto* existing = labelMap.components().get<LabelDataComponent>()) return *existing;
    return *labelMap.components().add(std::make_unique<LabelDataComponent>(&labelMap));
}

/// The world box of the voxels of `image` (the frame of `frame`) that hold `value`, each voxel taken
/// whole (its faces half a spacing away from its centre), as a mesh wrapped round them would bound
/// them; empty when no voxel does.
Geometry::AlignedBox voxelBox(SharedImage const& frame, MemImage const& image, double value) {
    Eigen::Vector3i const size = image.dimensions();
    int const channels = std::max(image.channels(), 1);
    // The range starts inside out, so the first matching voxel sets both ends. If nothing matches,
    // high stays below low, and the test after the loop returns the empty box.
    Eigen::Vector3i low = size, high = Eigen::Vector3i::Constant(-1);
    std::uint64_t const count = image.elementCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        if (image.element(std::size_t(i)) != value) continue;
        // The channels of one pixel lie side by side, so the division drops the channel. With size
        // 4 x 3 x 2 and one channel, element 17 is x = 17 % 4 = 1, y = 4 % 3 = 1, z = 17 / 12 = 1.
        std::uint64_t const pixel = i / std::uint64_t(channels);
        Eigen::Vector3i const voxel(int(pixel % std::uint64_t(size.x())),
                                    int(pixel / std::uint64_t(size.x()) % std::uint64_t(size.y())),
                                    int(pixel / (std::uint64_t(size.x()) * std::uint64_t(size.y()))));
        low = low.cwiseMin(voxel);
        high = high.cwiseMax(voxel);
    }
    Geometry::AlignedBox box;
    if ((high.array() < low.array()).any()) return box;
    // Indices name voxel centres, so half a voxel is added on both sides. A single voxel at index
    // 2 spans 1.5 to 2.5 and keeps a thickness of one instead of zero.
    Eigen::Vector3d const from = low.cast<double>() - Eigen::Vector3d::Constant(0.5);
    Eigen::Vector3d const to = high.cast<double>() + Eigen::Vector3d::Constant(0.5);
    // The corners of the voxel block, wherever the label map's pose turns them.
    for (int corner = 0; corner < 8; ++corner)
        box.extend(frame.pixelToWorld(Eigen::Vector3d(
            corner & 1 ? to.x() : from.x(), corner & 2 ? to.y() : from.y(), corner & 4 ? to.z() : from.z())));
    return box;
}

/// Links `referenceImage` and `labelMap` by pose: an existing pose link of either gains the other,
/// several such links are merged into one.
void linkPoses(DataModel& model, SharedImageSet const& referenceImage, SharedImageSet& labelMap) {
    auto* reference = const_cast<SharedImageSet*>(&referenceImage);
    // Gathered first, so that the walk over the model's links is over before links are added or
    // removed below.
    std::vector<DataLink*> old;
    for (DataLink* link : model.links())
        if (dynamic_cast<LinkPose*>(link) && (link->contains(reference) || link->contains(&labelMap)))
            old.push_back(link);
    // With a single link nothing needs merging: it is extended in place and its other members stay
    // linked.
    if (old.size() == 1) {
        old.front()->add(reference);
        old.front()->add(&labelMap);
        return;
    }
    DataList pair;
    pair.add(reference);
    pair.add(&labelMap);
    // The merged link takes over the members of the old links while these still exist; they are
    // removed last. Data that was linked to either image before therefore stays linked to both.
    auto merged = std::make_unique<LinkPose>(pair);
    for (DataLink* link : old)
        for (Data* item : link->data()) merged->add(item);
    if (!merged->data().empty()) model.addLink(std::move(merged));
    for (DataLink* link : old) model.removeLink(link);
}

}  // namespace

StructuresViewAlgorithm::StructuresViewAlgorithm(std::vector<SharedImageSet*> const& labelMaps)
    : m_view(std::make_unique<StructuresView>(labelMaps)) {}

// Starts with an empty view and lets setDataModel fill it and connect to the model.
StructuresViewAlgorithm::StructuresViewAlgorithm(DataModel& model)
    : StructuresViewAlgorithm(std::vector<SharedImageSet*>{}) {
    setDataModel(&model);
}

StructuresViewAlgorithm::~StructuresViewAlgorithm() {
    m_referenceImages.clear();
    m_view.reset();
}

// Any entry that is not a label image makes the two counts differ: three entries with two label
// images give 2 != 3 and false. A null `algorithm` only asks the question; otherwise the caller
// receives the new object and must own it.
bool StructuresViewAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const labelMaps = data.getImages(0, Data::LABEL);
    if (int(labelMaps.size()) != data.size()) return false;
    if (algorithm) *algorithm = new StructuresViewAlgorithm(labelMaps);
    return true;
}

// Lets go of the former model completely before taking the new one, so no signal of the old model
// reaches the view. Null just detaches. Label maps passed to the constructor stay in the view
// until a model is set, whose label maps then replace them.
void StructuresViewAlgorithm::setDataModel(DataModel* model) {
    if (m_dataModel) {
        m_view->setLabelMaps({});
        for (auto const& connection : m_modelConnections)
            if (connection) connection->disconnect();
        m_modelConnections.clear();
    }
    m_dataModel = model;
    if (!model) return;
    std::vector<SharedImageSet*> const labelMaps = model->getAll(0, 0).getImages(0, Data::LABEL);
    // The connections are kept so that the next call can cut them.
    m_modelConnections.push_back(model->dataAddedSignal.connect(this, &StructuresViewAlgorithm::onDataAdded));
    for (SharedImageSet* labelMap : labelMaps)
        m_modelConnections.push_back(
            labelMap->deletedSignal.connect(this, &StructuresViewAlgorithm::onDataDeleted));
    m_view->setLabelMaps(labelMaps);
}

void StructuresViewAlgorithm::onDataAdded(Data* data) {
    if (!data || data->modality() != Data::LABEL) return;
    if (auto* labelMap = dynamic_cast<SharedImageSet*>(data)) m_view->addLabelMap(labelMap);
}

void StructuresViewAlgorithm::onDataDeleted(Data const* data) {
    // Called from the base destructor of the data: only its address may be used.
    if (!data) return;
    // The comparison is by address because the derived part of `data` is already gone at this
    // point, so a dynamic_cast to SharedImageSet would yield null.
    for (SharedImageSet* labelMap : m_view->labelMaps())
        if (static_cast<Data const*>(labelMap) == data) m_view->removeLabelMap(labelMap);
}

void StructuresViewAlgorithm::detectLabels() {
    if (m_dataModel) {
        // A copy, so adding label maps in the loop does not disturb the search.
        std::vector<SharedImageSet*> const held = m_view->labelMaps();
        for (SharedImageSet* labelMap : m_dataModel->getAll(0, 0).getImages(0, Data::LABEL))
            if (std::find(held.begin(), held.end(), labelMap) == held.end()) m_view->addLabelMap(labelMap);
    }
    // Runs after the additions, so label maps just taken from the model are scanned too. Without a
    // model the label maps already held are still scanned.
    for (SharedImageSet* labelMap : m_view->labelMaps()) labelComponentOf(*labelMap).detectLabels(*labelMap);
}

std::string StructuresViewAlgorithm::generateUniqueName() const {
    std::set<std::string> names;
    for (Structure const* structure : m_view->structures()) names.insert(structure->name());
    // The lowest free name wins, so gaps are filled: with "Structure" and "Structure2" taken the
    // result is "Structure1".
    std::string candidate = "Structure";
    for (int number = 1; names.count(candidate) > 0; ++number)
        candidate = "Structure" + std::to_string(number);
    return candidate;
}

void StructuresViewAlgorithm::followDeletion(SharedImageSet const* labelMap) {
    labelMap->deletedSignal.connect(this, [this](Data const* deleted) {
        for (auto it = m_referenceImages.begin(); it != m_referenceImages.end();)
            it = static_cast<Data const*>(it->first) == deleted ? m_referenceImages.erase(it) : std::next(it);
    });
}

void StructuresViewAlgorithm::addReferenceImage(SharedImageSet const* labelMap,
                                                SharedImageSet const* referenceImage) {
    if (!labelMap || !referenceImage) return;
    // emplace leaves an existing entry as it is, so a second call for the same label map neither
    // changes its reference image nor connects to its deletion again.
    if (m_referenceImages.emplace(labelMap, referenceImage).second) followDeletion(labelMap);
}

Structure* StructuresViewAlgorithm::createStructure(SharedImageSet const& referenceImage,
                                                    bool reuseLabelMap) {
    // This only logs: sharing an existing label map works without a model, and the check further
    // down gives up when a new one would be needed.
    if (!m_dataModel) KALVENOR_LOG(Log::Error, kCategory, kNoModel);
    SharedImageSet* labelMap = nullptr;
    int value = 0;
    if (reuseLabelMap) {
        for (auto const& [candidate, reference] : m_referenceImages) {
            if (reference != &referenceImage) continue;
            auto* map = const_cast<SharedImageSet*>(candidate);
            LabelDataComponent& labels = labelComponentOf(*map);
            // Takes the lowest free value from 1 to 255; 0 is the cleared voxel, as
            // deleteStructure writes it. With 1, 2 and 4 in use the result is 3. If all are in
            // use, value stays 0, labelMap stays null and a new label map is made below.
            for (int v = 1; v <= 255 && value == 0; ++v)
                if (!labels.hasLabel(v)) value = v;
            if (value != 0) labelMap = map;
            break;
        }
    }
    if (!labelMap) {
        if (!m_dataModel) return nullptr;
        std::unique_ptr<SharedImageSet> created = createCompatibleLabelMap(referenceImage);
        // The address is taken before the move, because the model owns the label map from the next
        // line on.
        labelMap = created.get();
        m_dataModel->add(std::move(created), "", nullptr);
        value = 1;
        linkPoses(*m_dataModel, referenceImage, *labelMap);
        addReferenceImage(labelMap, &referenceImage);
    }
    // Configuring the label is what makes the view create the structure, and the loop below then
    // looks it up. This relies on the view having reacted by the time the call returns; otherwise
    // the result is null.
    labelComponentOf(*labelMap).setLabelConfig(value, LabelDataComponent::defaultLabelConfig(value));
    for (Structure* structure : m_view->structuresOf(labelMap))
        if (structure->labelValue() == value) return structure;
    return nullptr;
}

void StructuresViewAlgorithm::deleteStructure(Structure* structure) {
    if (!m_dataModel) KALVENOR_LOG(Log::Error, kCategory, kNoModel);
    // The pointer is looked up among the live structures before it is dereferenced, so one that is
    // no longer in the view is ignored.
    std::vector<Structure*> const all = m_view->structures();
    if (!structure || std::find(all.begin(), all.end(), structure) == all.end()) return;
    // Both are read now because `structure` is gone after removeLabel.
    SharedImageSet& labelMap = structure->labelMap();
    int const value = structure->labelValue();
    labelComponentOf(labelMap).removeLabel(value);  // destroys the structure through the view
    // Other structures still use this label map, so only the voxels of the removed value are set
    // to 0. Left in place, they would bring the label back at the next detectLabels.
    if (!m_view->structuresOf(&labelMap).empty()) {
        MemImage* image = labelMap.mem(-1);
        if (!image) return;
        std::uint64_t const count = image->elementCount();
        for (std::uint64_t i = 0; i < count; ++i)
            if (image->element(std::size_t(i)) == double(value)) image->setElement(std::size_t(i), 0.0);
        labelMap.get(-1)->setDirtyMem();
    } else if (m_dataModel) {
        m_dataModel->remove(&labelMap);
    }
}

SharedImageSet const* StructuresViewAlgorithm::referenceImageOf(Structure const& structure) const {
    auto it = m_referenceImages.find(&structure.labelMap());
    return it == m_referenceImages.end() ? nullptr : it->second;
}

StructureStatistics StructuresViewAlgorithm::computeStatistics(Structure const& structure) const {
    StructureStatistics statistics;
    std::unique_ptr<Progress::Task> task;
    if (progress()) {
        task = std::make_unique<Progress::Task>(progress(), 3, "Computing statistics");
        task->setVisible(true);
    }
    MemImage const* image = structure.labelMap().mem(-1);
    // Without voxels in main memory the measures keep their defaults.
    if (!image) return statistics;
    double const value = double(structure.labelValue());
    std::uint64_t const count = image->elementCount();
    for (std::uint64_t i = 0; i < count; ++i)
        if (image->element(std::size_t(i)) == value) ++statistics.voxelCount;
    if (task) task->incrementStep();
    statistics.is3d = image->slices() > 1;
    std::shared_ptr<Mesh const> mesh = structure.mesh();
    // A mesh the structure already holds is preferred. Otherwise one is extracted for volumes
    // only; an image with a single slice goes on to the box of its voxels and keeps a component
    // count of 0.
    if (!mesh && statistics.is3d) mesh = structure.extractMesh();
    Geometry::AlignedBox box;
    if (mesh) {
        box = mesh->bounds();
        statistics.connectedComponents =
            MeshProcessing::ConnectedComponents::labelConnectedComponents(mesh.get());
    } else if (statistics.voxelCount > 0) {
        // The smoothed mask of a structure about one voxel thick stays below the iso-value, so it
        // has no mesh; its box still tells where it is and how large it is.
        if (SharedImage const* frame = structure.labelMap().get(-1)) box = voxelBox(*frame, *image, value);
    }
    statistics.extent = box.extent();
    statistics.center = box.center();
    Eigen::Vector3d const spacing = image->spacing();
    // The volume comes from the voxels, not from the mesh: 1000 voxels with spacings 0.5, 0.5 and
    // 2 give 500.
    statistics.volume = statistics.voxelCount * spacing.x() * spacing.y() * spacing.z();
    if (task) task->incrementStep();
    return statistics;
}

}  // namespace Kalvenor::Seg
