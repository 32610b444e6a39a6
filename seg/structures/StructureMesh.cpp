#include "seg/structures/StructureMesh.h"

#include <cstdint>
#include <vector>

#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ImageProcessing.h"
#include "host/imageproc/MarchingCubes.h"

namespace Kalvenor::Seg {

namespace {

/// Mean over the 3 x 3 x 3 neighbourhood along one axis at a time, voxels outside counting as 0.
void boxFilterAxis(std::vector<float>& values, Eigen::Vector3i const& size, int axis) {
    std::vector<float> const source = values;
    Eigen::Vector3i stride(1, size.x(), size.x() * size.y());
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                Eigen::Vector3i const p(x, y, z);
                std::size_t const i = std::size_t(x + stride.y() * y + stride.z() * z);
                float sum = source[i];
                if (p[axis] > 0) sum += source[i - std::size_t(stride[axis])];
                if (p[axis] + 1 < size[axis]) sum += source[i + std::size_t(stride[axis])];
                values[i] = sum / 3.0f;
            }
}

}  // namespace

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
    auto const* image = dynamic_cast<TypedImage<unsigned char> const*>(mask.mem(-1));
    if (!image) return nullptr;
    Eigen::Vector3i const dims = image->dimensions();
    // One zero voxel on every side closes surfaces that reach the border, also the single slice of
    // a 2D mask.
    Eigen::Vector3i const size = dims + Eigen::Vector3i::Constant(2);
    std::vector<float> values(std::size_t(size.prod()), 0.0f);
    unsigned char const* in = image->pointer();
    int const channels = image->channels();
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x)
                values[std::size_t((x + 1) + size.x() * ((y + 1) + size.y() * (z + 1)))] =
                    in[std::size_t(channels) * std::size_t(x + dims.x() * (y + dims.y() * z))] != 0 ? 1.0f : 0.0f;
    for (int axis = 0; axis < 3; ++axis) boxFilterAxis(values, size, axis);

    TypedImage<float> padded(size, 1, values.data(), TypedImage<float>::External);
    padded.setSpacing(image->spacing(), true);
    std::unique_ptr<Mesh> mesh = MarchingCubes::computeIsosurface(&padded, 0.5f, true);
    if (!mesh) return nullptr;
    // Marching cubes puts the first (padding) voxel's centre at the origin; the centred image frame
    // puts voxel i of the mask at (i + 0.5 - n / 2) * spacing.
    Eigen::Vector3d const spacing = image->spacing();
    Eigen::Vector3d const shift =
        (Eigen::Vector3d::Constant(-0.5) - 0.5 * dims.cast<double>()).cwiseProduct(spacing);
    std::vector<Eigen::Vector3d> vertices = mesh->vertices();
    for (Eigen::Vector3d& v : vertices) v += shift;
    mesh->setVertices(std::move(vertices));
    mesh->setMatrixFromWorld(mask.matrixFromWorld());
    return mesh;
}

std::unique_ptr<Mesh> meshStructureMask(std::shared_ptr<MemImage> mask, Eigen::Matrix4d const& matrixFromWorld,
                                        MaskMesher const& mesher) {
    if (!mask || !mesher) return nullptr;
    SharedImageSet set{std::shared_ptr<Image>(std::move(mask))};
    set.setMatrixFromWorld(matrixFromWorld);
    return mesher(set);
}

}  // namespace Kalvenor::Seg
