#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "host/data/algorithm/Algorithm.h"

namespace Kalvenor {

class SharedImage;

/// The centreline of one vessel of a volume between points placed along it (world coordinates, in
/// vessel order; normally the points of a line annotation, see `CenterlineExtractionController`).
///
/// `computeProbability` crops the image around the points (grown by "Cropping Margin" times the
/// points' voxel box on every side; a negative margin keeps the whole image), resamples it to the
/// isotropic "Working Resolution" (millimetres), clamps the original intensities to ["Minimum LUT",
/// "Maximum LUT"] (negated unless "Bright"), filters them with a 3x3x3 Laplacian on the GPU and maps
/// the result linearly onto a speed in ["Isotropic Constant", 1], fastest where the Laplacian is most
/// negative (the centre of a bright tube). `compute` then runs a fast marching front from each point
/// to the next (the action map of arrival times, voxel units), traces the minimal path back, joins
/// the paths of all pairs from the last point to the first and resamples them with a spline into
/// "Centerline Samples" points. "computeMode" chooses the stages: 0 (and below -1) the speed image
/// only, 1 also the fast marching, -1 and 2 and above everything.
///
/// The results stay with the algorithm until taken (`retrieveProbability`, `retrieveActionMap`,
/// `centerline`); `takeOutput` hands out nothing. Runs on the thread that owns the OpenGL context.
///
/// Status: -1 at the start of every run and after a successful one; 3 without an image or without
/// initial points; 2 for a single initial point, a point outside the image, a setting out of its
/// bounds (named with the bound) or a constant filtered image; 1 when a step yields nothing (the
/// GPU filter, the crop or resampling, the fast marching, or no path at all); each failure with a
/// level-4 line in the empty category.
class CenterlineExtractionAlgorithm : public Algorithm {
public:
    /// Works on `image`, which must outlive the algorithm (not owned).
    explicit CenterlineExtractionAlgorithm(SharedImage* image);
    ~CenterlineExtractionAlgorithm() override;

    /// True for a list of exactly one item that is a volume (data kind 2); the algorithm works on the
    /// set's first frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// Copies the points (world coordinates) and clears the centreline.
    void setInitPoints(std::vector<Eigen::Vector3d> const& points);
    std::vector<Eigen::Vector3d> const& initPoints() const { return m_initPoints; }

    /// The speed image alone (stage 1), replacing the previous one.
    void computeProbability();
    void compute() override;

    /// The image of the last run, handed over to the caller (null when there is none or it was
    /// taken already).
    SharedImage* retrieveProbability();
    SharedImage* retrieveActionMap();

    std::vector<Eigen::Vector3d> const& centerline() const { return m_centerline; }
    int computeMode() const { return m_computeMode; }

    /// The working image may hold this many times the voxels of the cropped image, or as many as
    /// the crop at `kDefaultWorkingResolution` when that is more, so that the default fits every
    /// image (a 2 mm frame resampled to 0.5 mm holds 64 times its voxels).
    static constexpr double kMostWorkingVoxelsPerVoxel = 8.0;
    static constexpr double kDefaultWorkingResolution = 0.5;

private:
    /// Stage 1; false after logging why and setting the status.
    bool buildProbability();
    /// Whether the settings fit the image; false after logging the refused key and its bound.
    bool checkSettings();
    /// The voxels removed at the low and at the high end of each axis by the crop around the
    /// initial points (none with a negative margin or without points).
    void cropAmounts(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const;
    /// Whether the grid of the working resolution over the cropped box of `croppedSize` voxels stays
    /// within the bound of `kMostWorkingVoxelsPerVoxel`; false after logging and setting status 2.
    bool workingGridFits(Eigen::Vector3i const& croppedSize);
    /// Whether every initial point lies in the image (within half a voxel of the outer voxel
    /// centres); false after logging and setting the status.
    bool pointsInside();
    void fail(int status, std::string const& text);

    SharedImage* m_image = nullptr;
    std::vector<Eigen::Vector3d> m_initPoints;
    std::unique_ptr<SharedImage> m_probability;
    std::unique_ptr<SharedImage> m_actionMap;
    std::vector<Eigen::Vector3d> m_centerline;
    int m_computeMode = -1;
    bool m_bright = true;
    float m_minimumLut = 0.0f;
    float m_maximumLut = 2000.0f;
    float m_isotropicConstant = 0.05f;
    double m_workingResolution = kDefaultWorkingResolution;
    double m_croppingMargin = 1.0;
    int m_centerlineSamples = 20;
};

}  // namespace Kalvenor
