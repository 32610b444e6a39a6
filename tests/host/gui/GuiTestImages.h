#pragma once

#include <memory>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// A float volume with a non-identity matrix whose values rise along x (0 to 100 over the width)
/// with a bright cube of value 1000 around pixel (8, 6, 4).
inline std::unique_ptr<SharedImageSet> makeGradientVolume(Eigen::Vector3i const& dims = {32, 24, 16}) {
    ImageSetOptions options;
    options.dims = dims;
    auto set = makeImageSet(options);
    auto* image = dynamic_cast<TypedImage<float>*>(set->mem(-1));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                bool const inCube = std::abs(x - 8) <= 2 && std::abs(y - 6) <= 2 && std::abs(z - 4) <= 2;
                image->pointer()[(std::size_t(z) * dims.y() + y) * dims.x() + x] =
                    inCube ? 1000.f : 100.f * float(x) / float(dims.x() - 1);
            }
    set->get(-1)->setDirtyMem();
    return set;
}

}  // namespace Kalvenor::Testing
