#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImageSet;
class Spline;
class TrackedSharedImageSet;

/// Paints one label value along a spline with the GPU label painter into a new label map
/// ("Seg.SplineLabelPainter").
///
/// For an ordinary image set the output is a one-frame label volume with the geometry of the input's
/// focused frame, painted along the whole spline with a brush of "radius" pixels that follows the
/// image by "adaptiveness". For a tracked sweep the output is a label copy of the sweep in which each
/// selected frame gets one brush dab where the spline crosses that frame's plane.
///
/// The spline's points are world coordinates; the spline is not owned and must live from `setSpline`
/// until `compute` returns. Painting runs on the GPU: GL thread, context current.
///
/// Status: 0 success; 3 without an image or a spline, or with fewer than two spline points (the
/// earlier output is kept); 1 without the OpenGL context, when the painter refused the label map,
/// the samples did not fit in memory or nothing was painted along the spline (no output then).
class SplineLabelPainterAlgorithm : public Algorithm {
public:
    explicit SplineLabelPainterAlgorithm(SharedImageSet* image);
    ~SplineLabelPainterAlgorithm() override;

    /// Exactly one item, an image set (any kind and modality).
    static bool createCompatible(DataList const& data, Algorithm** a);

    void setSpline(Spline const* spline) { m_spline = spline; }
    Spline const* spline() const { return m_spline; }
    SharedImageSet* inputImage() const { return m_image; }

    void compute() override;
    /// The painted label set of the last run, once.
    OwningDataList takeOutput() override;

    void computeVolume();
    void computeSweep(TrackedSharedImageSet* sweep);

    /// The samples taken along the spline over pixels of `spacing`: "numSplinePts", but no more than
    /// puts them a hundredth of the smallest spacing apart (at least two), since closer samples
    /// cannot move the painted stroke; this bounds the memory a large setting asks for.
    int sampleCount(Eigen::Vector3d const& spacing) const;

    Parameter<unsigned char> label{"label", 1, this};
    /// Samples along the spline; 0 or less joins the control points by straight segments. At most a
    /// hundred per pixel of the spline's length are taken (`sampleCount`).
    Parameter<int> numSplinePts{"numSplinePts", 1000, this};
    /// Brush radius in pixels of the label map.
    Parameter<double> radius{"radius", 20.0, this};
    /// How strongly the brush follows the image intensities, 0 to 1.
    Parameter<double> adaptiveness{"adaptiveness", 0.8, this};

private:
    /// `samples` along the spline, as many as `sampleCount` gives; false (failed with status 1) when
    /// they do not fit in memory.
    bool sample(Eigen::Vector3d const& spacing, std::vector<Eigen::Vector3d>& samples);
    /// Logs the message as this algorithm's error and sets the status (1: painting failed, 3: bad
    /// input).
    void fail(std::string const& message, int status = 1);

    SharedImageSet* m_image;
    std::unique_ptr<SharedImageSet> m_output;
    Spline const* m_spline = nullptr;
};

}  // namespace Kalvenor
