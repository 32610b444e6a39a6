/*
 * Builds both sample sets from pure functions of the voxel position, so repeated calls give the
 * same data. makeSet fills an image by calling one such function for each voxel and attaches the
 * shared spacing, matrix, modality and name. intensityAt and seedAt both take their geometry from
 * blobs(), so changing the first blob moves its seeds with it.
 */
#include "host/app/SampleData.h"

#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

#include <Eigen/Geometry>

#include <cmath>

namespace Kalvenor {

namespace {

using VoxelFunction = unsigned char (*)(Eigen::Vector3i const&);

std::unique_ptr<SharedImageSet> makeSet(VoxelFunction value, int modality, char const* name) {
    Eigen::Vector3i const size = SampleData::dimensions();
    auto image = TypedImage<unsigned char>::zeros(size);
    image->setSpacing(SampleData::spacing(), true);
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) image->setValue(value({x, y, z}), x, y, z);
    auto set = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(std::move(image)));
    set->setMatrix(SampleData::matrix());
    set->setModality(modality);
    set->setName(name);
    return set;
}

/// Distance in mm between two pixel positions.
double distance(Eigen::Vector3i const& a, Eigen::Vector3i const& b) {
    return (a - b).cast<double>().cwiseProduct(SampleData::spacing()).norm();
}

// The radius is scaled by the x spacing alone, so a blob is round in mm and spans fewer slices
// than pixels. Radius 8 gives 6.4 mm, which reaches 4 slices up and down at 1.5 mm each.
bool inside(Eigen::Vector3i const& p, SampleData::Blob const& blob, double radiusPixels) {
    return distance(p, blob.center) <= radiusPixels * SampleData::spacing().x();
}

unsigned char intensityAt(Eigen::Vector3i const& p) {
    for (auto const& blob : SampleData::blobs())
        if (inside(p, blob, blob.radius)) return blob.intensity;
    // A deterministic texture of +-6 around the background level.
    int const texture = ((p.x() * 7 + p.y() * 13 + p.z() * 29) % 13) - 6;
    // The remainder is 0 to 12, so the sum stays within 24 to 36 and fits the 8-bit type. Voxel
    // (0, 0, 0) gets 24.
    return static_cast<unsigned char>(SampleData::background + texture);
}

unsigned char seedAt(Eigen::Vector3i const& p) {
    SampleData::Blob const first = SampleData::blobs().front();
    if (inside(p, first, 2)) return 1;
    double const d = distance(p, first.center) / SampleData::spacing().x();
    // For radius 8 this is a ring 12 to 13 pixels from the centre, in the centre slice only.
    return (d >= first.radius + 4 && d <= first.radius + 5 && p.z() == first.center.z()) ? 2 : 0;
}

}  // namespace

// Order matters: seedAt places its labels around the first entry.
std::vector<SampleData::Blob> SampleData::blobs() {
    return {{{20, 22, 16}, 8, 200}, {{44, 20, 14}, 6, 140}, {{32, 46, 18}, 7, 90}};
}

Eigen::Matrix4d SampleData::matrix() {
    Eigen::Affine3d transform = Eigen::Translation3d(5.0, -3.0, 2.0) * Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ());
    return transform.matrix();
}

std::unique_ptr<SharedImageSet> SampleData::volume() { return makeSet(&intensityAt, Data::NoModality, "sample"); }

std::unique_ptr<SharedImageSet> SampleData::labels() { return makeSet(&seedAt, Data::LABEL, "sample-labels"); }

}  // namespace Kalvenor
