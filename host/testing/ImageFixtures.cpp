/*
 * Makes pattern images for a pixel type known only at run time, compares images element by
 * element, and builds a float volume with a ramp and a cube.
 */
#include "host/testing/ImageFixtures.h"

#include <cstdlib>

namespace Kalvenor::Testing {

std::unique_ptr<MemImage> patternImage(ImageDescriptor const& descriptor) {
    std::unique_ptr<MemImage> result;
    // The explicit template argument selects the typed patternImage of the header; without it the
    // call would resolve to this function and recurse.
    dispatchPixelType(descriptor.pixelType,
                      [&](auto tag) { result = patternImage<typename decltype(tag)::type>(descriptor); });
    return result;
}

::testing::AssertionResult sameElements(MemImage const& expected, MemImage const& actual) {
    // Equal counts keep the loop within both images. Dimensions are not compared, so a 2x3 and a
    // 3x2 image with the same elements match.
    if (expected.elementCount() != actual.elementCount())
        return ::testing::AssertionFailure()
               << "element counts " << expected.elementCount() << " and " << actual.elementCount();
    for (std::size_t i = 0; i < std::size_t(expected.elementCount()); ++i)
        if (expected.element(i) != actual.element(i))
            return ::testing::AssertionFailure() << "element " << i << ": expected " << expected.element(i)
                                                 << ", got " << actual.element(i);
    return ::testing::AssertionSuccess();
}

std::unique_ptr<SharedImageSet> makeGradientVolume(Eigen::Vector3i const& dims) {
    ImageSetOptions options;
    options.dims = dims;
    auto set = makeImageSet(options);
    // The cast relies on the default pixel type of the options being float.
    auto* image = dynamic_cast<TypedImage<float>*>(set->mem(-1));
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                // The cube spans five pixels per axis: x 6 to 10, y 4 to 8, z 2 to 6. Smaller
                // dimensions cut it off.
                bool const inCube = std::abs(x - 8) <= 2 && std::abs(y - 6) <= 2 && std::abs(z - 4) <= 2;
                // x runs fastest, then y, then z: in a 32x24x16 volume, pixel (8, 6, 4) has index
                // (4 * 24 + 6) * 32 + 8 = 3272. The ramp divides by the width minus one, so the
                // width must exceed 1.
                image->pointer()[(std::size_t(z) * dims.y() + y) * dims.x() + x] =
                    inCube ? 1000.f : 100.f * float(x) / float(dims.x() - 1);
            }
    // The pixels were written through a raw pointer, so the frame is marked after the last write.
    set->get(-1)->setDirtyMem();
    return set;
}

}  // namespace Kalvenor::Testing
