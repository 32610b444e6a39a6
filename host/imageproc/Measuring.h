#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;
class SharedImageSet;

/// Measures a rectangle, a cube or a circle in an image from its intensity edges.
///
/// The gradient magnitude (central differences in millimetres, of original values, channel 0) is
/// taken over slice `sliceIndex` (a cube: over the whole volume) and scaled to [0, 1] by its
/// maximum. Pixels whose scaled magnitude lies above `contrast` are edge pixels; each is placed at
/// the peak of the gradient across the edge (a parabola through the gradient's dominant component
/// at the pixel and its two neighbours along that axis), so a step edge between two pixels lies
/// halfway.
///
/// Results (`resultPoints`, world millimetres):
/// - Rectangle: the 4 corners of the edge points' bounding box in the slice, in order around it;
/// - Cube: the 8 corners of their bounding box, 0 to 3 around the lower-z face, 4 to 7 around the
///   upper one in the same order (corners i and i + 4 share an edge);
/// - Circle modes: the centre, then (radius, 0, 0). The circle is found by RANSAC among the edge
///   points whose gradient points away from the candidate centre (outwards), towards it (inwards)
///   or either way, counting as inliers those within `inlierThreshold` millimetres of it, then
///   refined by least squares over its inliers. An initial circle (`setInitialCircle` with a
///   positive radius) replaces the random search.
/// With `showGradientImage` the scaled magnitude (the slice, or the volume for a cube) is an output.
///
/// Status: 0 success; 3 no input image; 2 an unknown mode, a slice outside the image, a cube on a
/// single slice or a threshold that is not positive; 1 no edges or no circle. On failure there are
/// no results. Every run ends with `outputChanged`, so that panels drop an earlier result. The
/// search is deterministic: the same image and settings give the same result.
class Measuring : public Algorithm {
public:
    enum Mode : int { Rectangle = 0, Cube = 1, CircleOutwards = 2, CircleInwards = 3, CircleBoth = 4 };

    /// Measures the set's focused frame.
    explicit Measuring(SharedImageSet* image);
    ~Measuring() override;

    /// True for a list of exactly one image set with frames.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Stores `value` × 65536 as `contrast`: callers pass the minimum gradient in units of 1/65536.
    void setContrast(double value);
    void setInlierThreshold(double millimetres) { inlierThreshold = millimetres; }
    void setMode(Mode newMode) { mode = newMode; }
    /// A circle to start the circle search from (world centre, radius in millimetres); a radius of
    /// 0 or less means none.
    void setInitialCircle(Eigen::Vector3d const& center, double radius);

    void compute() override;
    /// The gradient image of the last successful run when `showGradientImage` was set.
    OwningDataList takeOutput() override;

    // Settings and result, read and written directly by the measuring panel.
    DataList inputData;
    SharedImage* inputImage = nullptr;
    std::vector<Eigen::Vector3d> resultPoints;
    /// Minimum scaled gradient magnitude of an edge pixel, in [0, 1].
    double contrast = 0.1;
    Mode mode = Rectangle;
    double inlierThreshold = 1.0;
    int sliceIndex = 0;
    bool showGradientImage = false;

private:
    struct Edge;
    struct Field;

    bool checkSettings();
    void fail(int status, std::string const& text);
    /// The gradient of slice `sliceIndex`, or of the volume.
    Field computeField(bool volume) const;
    /// The edge pixels above `contrast`, placed at the magnitude's peak across the edge.
    std::vector<Edge> edgePoints(Field const& field) const;
    void measureBox(std::vector<Edge> const& edges, bool volume);
    bool measureCircle(std::vector<Edge> const& edges);
    void makeGradientOutput(Field const& field);

    Eigen::Vector3d m_initialCenter = Eigen::Vector3d::Zero();
    double m_initialRadius = -1.0;
    std::unique_ptr<SharedImageSet> m_gradientOutput;
};

}  // namespace Kalvenor
