#include "seg/structures/StructureMesh.h"

#include <cstdint>

#include "contours/LabelToMeshAlgorithm.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/OwningDataList.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::Seg {

std::shared_ptr<MemImage> structureMask(SharedImageSet const& labelMap, int labelValue) {
    MemImage const* image = labelMap.mem(-1);
    if (!image) return nullptr;
    double const value = double(labelValue);
    return std::shared_ptr<MemImage>(ImageProcessing::createThresholded(
        *image, Eigen::Vector2d(value, value),
        Flags<ImageProcessing::ThresholdingOptions>(
            std::uint32_t(ImageProcessing::InsideRange | ImageProcessing::MaskOutput))));
}

std::unique_ptr<Mesh> meshFromMask(SharedImageSet const& mask) {
    LabelToMeshAlgorithm algorithm(&mask, nullptr);
    algorithm.isoValue.setValue(0.5);
    algorithm.smoothing.setValue(1);
    algorithm.compute();
    if (algorithm.status() != 0) return nullptr;
    for (std::unique_ptr<Data>& item : algorithm.takeOutput().extractAll())
        if (dynamic_cast<Mesh*>(item.get())) return std::unique_ptr<Mesh>(static_cast<Mesh*>(item.release()));
    return nullptr;
}

std::unique_ptr<Mesh> meshStructureMask(std::shared_ptr<MemImage> mask,
                                        Eigen::Matrix4d const& matrixFromWorld, MaskMesher const& mesher) {
    if (!mask || !mesher) return nullptr;
    SharedImageSet set{std::shared_ptr<Image>(std::move(mask))};
    set.setMatrixFromWorld(matrixFromWorld);
    return mesher(set);
}

}  // namespace Kalvenor::Seg
