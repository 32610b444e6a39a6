#pragma once

#include <memory>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class Mesh;
class SharedImageSet;

/// Fills the solid a closed mesh encloses into a label map: voxels whose centre lies inside the
/// surface (odd number of crossings along a ray) take the inside value, all others the outside
/// value. The grid is the reference's focused frame (size, spacing and pose) when there is one;
/// otherwise an axis-aligned grid of the out spacing over the mesh's world bounds grown by the
/// margin (in voxels) on every side. The output is one unsigned 8-bit frame of modality LABEL.
///
/// Status: 0 success; 3 no mesh or a mesh without faces; 2 no positive out spacing without a
/// reference, a grid of more than 2^31 voxels, or values outside 0..255; 1 not enough memory.
/// Nothing is produced on failure.
class MeshToLabelMapAlgorithm : public Algorithm {
public:
    MeshToLabelMapAlgorithm(Mesh const* mesh, SharedImageSet const* reference);
    ~MeshToLabelMapAlgorithm() override;

    /// Isotropic voxel size (world units) of a grid made without reference.
    void setOutSpacing(double spacing) { m_spacing = spacing; }
    /// Voxels added on every side of the mesh's bounds without reference (negative acts as 0).
    void setMargin(int margin) { m_margin = margin; }
    void setValues(int inside, int outside) {
        m_inside = inside;
        m_outside = outside;
    }

    void compute() override;
    /// The label map of the last run, once.
    OwningDataList takeOutput() override;

private:
    Mesh const* m_mesh;
    SharedImageSet const* m_reference;
    double m_spacing = 1.0;
    int m_margin = 0;
    int m_inside = 1;
    int m_outside = 0;
    std::unique_ptr<SharedImageSet> m_output;
};

}  // namespace Kalvenor
