#pragma once

#include <Eigen/Core>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/signals/SignalReceiver.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {
class Data;
class DataModel;
class SharedImageSet;
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class Structure;
class StructuresView;

/// The measures of one structure, from its label map's focused frame and its mesh.
struct StructureStatistics {
    int voxelCount = 0;
    double volume = 0.0;  ///< voxel count times the product of the three spacings
    /// The world box (mm) of the structure's mesh; without a mesh (a structure too thin for one),
    /// the box of its voxels, each taken whole.
    Eigen::Vector3d extent = Eigen::Vector3d::Zero();
    Eigen::Vector3d center = Eigen::Vector3d::Zero();
    int connectedComponents = 0;
    bool is3d = true;
};

/// Holds the structures view and keeps it filled with the label maps of the application's data
/// model; creates, deletes and measures structures on request. `compute()` does nothing.
class StructuresViewAlgorithm : public Algorithm, public SignalReceiver {
public:
    explicit StructuresViewAlgorithm(std::vector<SharedImageSet*> const& labelMaps);
    explicit StructuresViewAlgorithm(DataModel& model);
    ~StructuresViewAlgorithm() override;

    /// True when every entry of `data` is a label image (an empty list qualifies).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void configure(Properties const*) override {}
    void configuration(Properties*) const override {}
    void compute() override {}

    StructuresView& view() const { return *m_view; }

    void setDataModel(DataModel* model);
    DataModel* dataModel() const { return m_dataModel; }
    void onDataAdded(Data* data);
    void onDataDeleted(Data const* data);

    /// Follows the model's label images the view lacks, then configures every label value present in
    /// the voxels of the view's label maps.
    void detectLabels();
    /// "Structure", else "Structure1", "Structure2", ...: the first no structure is named.
    std::string generateUniqueName() const;
    /// A new structure for a reference image: in the first label map created for that image that has
    /// a free value (with `reuseLabelMap`), else in a new compatible label map added to the data model
    /// and pose-linked to the image. Null when no structure could be made.
    Structure* createStructure(SharedImageSet const& referenceImage, bool reuseLabelMap);
    /// Removes the structure's label configuration and clears its voxels in the focused frame; the
    /// last structure of a label map takes the label map out of the data model.
    void deleteStructure(Structure* structure);
    SharedImageSet const* referenceImageOf(Structure const& structure) const;
    StructureStatistics computeStatistics(Structure const& structure) const;

    /// Label map -> the reference image it was created for.
    std::map<SharedImageSet const*, SharedImageSet const*>& referenceImages() { return m_referenceImages; }
    /// Records an entry that leaves the table when its label map is deleted.
    void addReferenceImage(SharedImageSet const* labelMap, SharedImageSet const* referenceImage);

private:
    void followDeletion(SharedImageSet const* labelMap);

    std::unique_ptr<StructuresView> m_view;
    DataModel* m_dataModel = nullptr;
    std::map<SharedImageSet const*, SharedImageSet const*> m_referenceImages;
    std::vector<std::shared_ptr<SignalConnection>> m_modelConnections;
};

}  // namespace Kalvenor::Seg
