#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class Mesh;

/// Repairs a triangle mesh. The one operation offered is `CloseHoles`: every border loop (a cycle
/// of edges that belong to one face only) is capped by a fan of triangles around a new vertex at
/// the loop's centroid, turned like the faces along the loop, so that the surface becomes closed
/// and can be filled as a solid. With "In Place" the given mesh changes; otherwise `takeOutput`
/// hands out a repaired copy.
///
/// Status: 0 success (a closed mesh stays as it is); 3 no mesh; 2 an unknown operation.
class MeshProcessingAlgorithm : public Algorithm {
public:
    enum Operation : int { CloseHoles = 3 };

    explicit MeshProcessingAlgorithm(Mesh* mesh);
    ~MeshProcessingAlgorithm() override;

    void compute() override;
    OwningDataList takeOutput() override;

    Parameter<int> operation{"Operation", CloseHoles, this};
    Parameter<bool> inPlace{"In Place", false, this};

private:
    Mesh* m_mesh;
    std::unique_ptr<Mesh> m_output;
};

}  // namespace Kalvenor
