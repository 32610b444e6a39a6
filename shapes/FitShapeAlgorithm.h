#pragma once

#include <memory>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"
#include "shapes/SegmentedStructure.h"

namespace Kalvenor {

class SharedImageSet;

/// Fits a segmented structure (blob, line or ellipse section) to one label of a 2D label map and
/// keeps it for its panel, which reads it after each run (also while a slider moves). Writes
/// nothing into the label map and has no outputs.
///
/// Status: 0 when the current structure is ok, otherwise 1. A failed structure still replaces the
/// previous one. A shape value outside the enumeration (possible through `configure`) builds
/// nothing and keeps the previous structure; without one the status is 2.
class FitShapeAlgorithm : public Algorithm {
public:
    enum ShapeType : int { Blob = 0, Line2D = 1, EllipseSection = 2 };

    explicit FitShapeAlgorithm(SharedImageSet* input);
    ~FitShapeAlgorithm() override;

    /// True for a list of exactly one 2D label map (data kind 1, modality LABEL).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;

    /// The structure of the last run that built one; null before.
    Seg::SegmentedStructure const* structure() const { return m_structure.get(); }

    Parameter<unsigned char> label{"label", 1, this};
    Parameter<ShapeType> shapeType{"shapeType", Blob, this};
    /// Millimetres along a line, radians around an ellipse; not used by blobs.
    Parameter<double> margin{"margin", 0.0, this};

private:
    std::unique_ptr<Seg::SegmentedStructure> m_structure;
    SharedImageSet* m_input;
};

}  // namespace Kalvenor
