#pragma once

#include <cmath>
#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// Two MR volumes of one head and its brain mask on a cube of `size` voxels (1 mm, posed by a
/// non-identity matrix): a sphere of radius size * 7 / 32 around the centre is the brain. The first
/// volume is a smooth ramp; the second adds 100 inside two tubes of radius 2 along x: one through
/// the brain's centre (x within 8 voxels of it), one 28 / 64 of the size above the centre in z,
/// farther from the brain than the mask preparation's dilation reaches.
struct VesselPhantom {
    explicit VesselPhantom(int size = 64) : size(size) {
        ImageSetOptions options;
        options.dims = Eigen::Vector3i(size, size, size);
        options.spacing = Eigen::Vector3d::Ones();
        options.pixelType = 5123;  // unsigned 16-bit, as MR volumes are stored
        options.modality = 3;
        first = makeImageSet(options);
        second = makeImageSet(options);
        options.pixelType = 5121;
        options.modality = 8;
        brain = makeImageSet(options);
        auto* a = static_cast<TypedImage<unsigned short>*>(first->mem(-1));
        auto* b = static_cast<TypedImage<unsigned short>*>(second->mem(-1));
        auto* m = static_cast<TypedImage<unsigned char>*>(brain->mem(-1));
        for (int z = 0; z < size; ++z)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x) {
                    auto const ramp = static_cast<unsigned short>(200 + x + 2 * y + z);
                    a->setValue(ramp, x, y, z);
                    bool const tube = isInnerTube(x, y, z) || isOuterTube(x, y, z);
                    b->setValue(static_cast<unsigned short>(ramp + (tube ? 100 : 0)), x, y, z);
                    m->setValue(distanceToCentre(x, y, z) <= brainRadius() ? 1 : 0, x, y, z);
                }
    }

    double centre() const { return size / 2; }
    double brainRadius() const { return size * 7.0 / 32.0; }
    double outerTubeHeight() const { return centre() + size * 28.0 / 64.0; }
    double distanceToCentre(int x, int y, int z) const {
        return std::sqrt((x - centre()) * (x - centre()) + (y - centre()) * (y - centre()) +
                         (z - centre()) * (z - centre()));
    }
    /// Distance from the axis of the inner tube, in the y-z plane.
    double innerTubeDistance(int y, int z) const { return std::hypot(y - centre(), z - centre()); }
    bool innerTubeSpan(int x) const { return std::abs(x - centre()) <= size / 8; }
    bool isInnerTube(int x, int y, int z) const { return innerTubeSpan(x) && innerTubeDistance(y, z) <= 2.0; }
    bool isOuterTube(int x, int y, int z) const {
        return std::abs(x - centre()) <= size * 3 / 16 &&
               std::hypot(y - centre(), z - outerTubeHeight()) <= 2.0;
    }

    int size;
    std::unique_ptr<SharedImageSet> first, second, brain;
};

}  // namespace Kalvenor::Testing
