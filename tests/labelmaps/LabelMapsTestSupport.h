#pragma once

// Small label maps for the label-map operation tests: unsigned 8-bit frames placed with one
// non-identity matrix, rectangles painted by pixel bounds, and readable pixel dumps.
#include <memory>
#include <vector>

#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// A label map (modality LABEL) of `frames` zero frames of `dims`, all placed with the same
/// non-identity matrix and spacing (0.5, 0.75, 1.25).
inline std::unique_ptr<SharedImageSet> labelMap(Eigen::Vector3i const& dims, int frames = 1) {
    ImageSetOptions options;
    options.pixelType = 5121;
    options.dims = dims;
    options.frames = frames;
    options.modality = 8;
    options.identityMatrix = true;
    auto set = makeImageSet(options);
    for (int i = 0; i < set->size(); ++i) set->get(i)->setMatrix(nonIdentityMatrix(1));
    return set;
}

inline TypedImage<unsigned char>& bytesOf(SharedImageSet const& set, int frame = -1) {
    return *dynamic_cast<TypedImage<unsigned char>*>(set.mem(frame));
}

/// Sets the pixels x0..x1, y0..y1, z0..z1 (inclusive) of a frame to `value`.
inline void fillBox(SharedImageSet& set, int frame, Eigen::Vector3i const& from, Eigen::Vector3i const& to,
                    unsigned char value) {
    auto& image = bytesOf(set, frame);
    for (int z = from.z(); z <= to.z(); ++z)
        for (int y = from.y(); y <= to.y(); ++y)
            for (int x = from.x(); x <= to.x(); ++x) image.setValue(value, x, y, z);
    set.get(frame)->setDirtyMem();
}

inline void fillRect(SharedImageSet& set, int frame, int x0, int y0, int x1, int y1, unsigned char value) {
    fillBox(set, frame, {x0, y0, 0}, {x1, y1, 0}, value);
}

/// The pixel values of a frame as ints.
inline std::vector<int> pixels(SharedImageSet const& set, int frame = -1) {
    auto const& image = bytesOf(set, frame);
    return std::vector<int>(image.pointer(), image.pointer() + image.elementCount());
}

/// Number of pixels of a frame holding `value`.
inline int countOf(SharedImageSet const& set, int frame, int value) {
    int count = 0;
    for (int v : pixels(set, frame)) count += v == value;
    return count;
}

}  // namespace Kalvenor::Testing
