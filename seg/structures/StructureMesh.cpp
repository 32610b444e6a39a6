#include "seg/structures/StructureMesh.h"

#include <cstdint>

#include "contours/LabelToMeshAlgorithm.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/OwningDataList.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::Seg {

namespace {

/// Box smoothing radius (voxels) and iso-value of structure meshes.
constexpr int kSmoothing = 1;
constexpr double kIsoValue = 0.5;

std::unique_ptr<Mesh> firstMesh(LabelToMeshAlgorithm& algorithm) {
    if (algorithm.status() != 0) return nullptr;
    for (std::unique_ptr<Data>& item : algorithm.takeOutput().extractAll())
        if (dynamic_cast<Mesh*>(item.get())) return std::unique_ptr<Mesh>(static_cast<Mesh*>(item.release()));
    return nullptr;
}

}  // namespace

std::shared_ptr<MemImage> structureMask(SharedImageSet const& labelMap, int labelValue) {
    MemImage const* image = labelMap.mem(-1);
    if (!image) return nullptr;
    return structureMask(*image, labelValue);
}

std::shared_ptr<MemImage> structureMask(MemImage const& frame, int labelValue) {
    double const value = double(labelValue);
    return std::shared_ptr<MemImage>(ImageProcessing::createThresholded(
        frame, Eigen::Vector2d(value, value),
        Flags<ImageProcessing::ThresholdingOptions>(
            std::uint32_t(ImageProcessing::InsideRange | ImageProcessing::MaskOutput))));
}

std::unique_ptr<Mesh> meshFromMask(SharedImageSet const& mask) {
    LabelToMeshAlgorithm algorithm(&mask, nullptr);
    algorithm.isoValue.setValue(kIsoValue);
    algorithm.smoothing.setValue(kSmoothing);
    algorithm.compute();
    return firstMesh(algorithm);
}

std::unique_ptr<Mesh> meshStructure(SharedImageSet const& frame, int labelValue) {
    MemImage const* image = frame.mem(-1);
    if (!image) return nullptr;
    auto const* labels = dynamic_cast<TypedImage<unsigned char> const*>(image);
    // Label values compare with stored values only without shift and scale, where the mask
    // thresholds original values.
    bool const direct = labels && labels->channels() == 1 && image->shift() == 0.0 && image->scale() == 1.0 &&
                        labelValue >= 1 && labelValue <= 255;
    if (!direct)
        return meshStructureMask(structureMask(*image, labelValue), frame.matrixFromWorld(), meshFromMask);

    // Label-map mode meshes the label from its box of the frame: with one channel, no mask and the
    // value compared exactly, the smoothed box holds the smoothed mask's values one for one, so the
    // mesh is the mask's. The view shares the frame (it does not own it) and, like the mask's set,
    // has the label map's pose and no frame mask.
    SharedImageSet view{std::shared_ptr<Image>(std::shared_ptr<Image>(), const_cast<MemImage*>(image))};
    view.setModality(Data::LABEL);
    view.setMatrixFromWorld(frame.matrixFromWorld());
    LabelToMeshAlgorithm algorithm(&view, nullptr);
    algorithm.labelMapMode.setValue(true);
    algorithm.targetLabels.setValue({static_cast<unsigned char>(labelValue)});
    algorithm.smoothing.setValue(kSmoothing);
    algorithm.compute();
    std::unique_ptr<Mesh> mesh = firstMesh(algorithm);
    // Named as the mask's set names its mesh.
    if (mesh) mesh->setName(view.name() + " Mesh");
    return mesh;
}

std::unique_ptr<Mesh> meshStructureMask(std::shared_ptr<MemImage> mask,
                                        Eigen::Matrix4d const& matrixFromWorld, MaskMesher const& mesher) {
    if (!mask || !mesher) return nullptr;
    SharedImageSet set{std::shared_ptr<Image>(std::move(mask))};
    set.setMatrixFromWorld(matrixFromWorld);
    return mesher(set);
}

std::shared_ptr<MemImage const> structureFrameCopy(SharedImageSet const& labelMap) {
    MemImage const* image = labelMap.mem(-1);
    if (!image) return nullptr;
    return std::shared_ptr<MemImage const>(image->clone());
}

std::unique_ptr<Mesh> meshStructureFrame(std::shared_ptr<MemImage const> frame,
                                         Eigen::Matrix4d const& matrixFromWorld, int labelValue,
                                         StructureMesher const& mesher) {
    if (!frame || !mesher) return nullptr;
    // Meshers only read the set they are given: the copy stays unchanged for the others sharing it.
    SharedImageSet set{std::const_pointer_cast<Image>(std::shared_ptr<Image const>(std::move(frame)))};
    set.setMatrixFromWorld(matrixFromWorld);
    return mesher(set, labelValue);
}

StructureMesher meshThroughMask(MaskMesher mesher) {
    return
        [mesher = std::move(mesher)](SharedImageSet const& frame, int labelValue) -> std::unique_ptr<Mesh> {
            MemImage const* image = frame.mem(-1);
            if (!image) return nullptr;
            return meshStructureMask(structureMask(*image, labelValue), frame.matrixFromWorld(), mesher);
        };
}

}  // namespace Kalvenor::Seg
