#pragma once

#include <Eigen/Core>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class SharedImage;

/// Finds small spherical markers (fiducials) in an unsigned 16-bit volume and reports each as a
/// world-space centre and radius, in `fiducials`; there are no outputs for the host.
///
/// `Mode2D` finds circles on the slice `slice`, `Mode3D` spheres in the whole volume. Both either
/// search everywhere (`globalDetection`) or refine the one marker around the world point `point`.
/// Candidates come from a ring template matched against the normalised gradients of scanned slices;
/// each is refined by a RANSAC circle or sphere fit to the sub-pixel edges around it whose gradient
/// points inwards (markers brighter than their surroundings), and kept when the fit's inliers cover
/// enough directions (`minCoverage`). `diameter` and `roiSize` are in world units (millimetres).
///
/// Slices are cut in one of two orientations of the frame's world-to-image matrix (see
/// `getSliceImage`); both give planes of constant world z, and the circle fits work in world x and y.
///
/// Threads: `compute()` runs on one thread (the panel's worker) with OpenMP loops inside; `abort()`
/// may be called from any other thread meanwhile and only raises `aborted`, which the loops poll.
/// Status: 0 after a run, 2 for an unusable input or setting (logged, `fiducials` unchanged), 1 for a
/// run that saw an abort (with the fiducials found before it).
class FiducialExtractionAlgorithm : public Algorithm {
public:
    enum Mode : int {
        Mode2D = 0,  ///< circles on the slice `slice`
        Mode3D = 1,  ///< spheres in the volume
    };

    struct Fiducial {
        Eigen::Vector3d center = Eigen::Vector3d::Zero();  ///< world coordinates
        double radius = 0.0;                               ///< world units
    };

    /// Works on `image`, which it does not own; the parameters start at their defaults.
    FiducialExtractionAlgorithm(SharedImage const* image, Mode mode);
    ~FiducialExtractionAlgorithm() override;

    /// A list of exactly one volume whose first frame has an unsigned 16-bit processor copy; creates
    /// the algorithm in `Mode3D` on that frame.
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    /// Reads "mode", "slice", "sliceStep", "point", "contrast", "roiSize", "diameter", "fixedDiameter",
    /// "globalDetection", "minCoverage", "scoreThreshold", "sliceSphere" where present ("contrast"
    /// without the range test of `setMinContrast`), then announces the parameters once.
    void configure(Properties const* properties) override;
    /// Writes the same keys with their values and defaults; "mode" as an enumeration whose "values"
    /// are "Mode2D, Mode3D".
    void configuration(Properties* properties) const override;

    /// Change and announce; an equal value changes nothing.
    void setMode(Mode newMode);
    /// Change and announce when `contrast` lies in [0, 1] and differs; otherwise nothing (also NaN).
    void setMinContrast(double contrast);

    /// Asks a running `compute()` to stop; safe from any thread. Only the run writes the status.
    void abort();

    void compute() override;

    /// A new one-slice image of the volume's slice `slice`, or null. Orientation A (the matrix's
    /// R(2,2) > 0.99): the z-plane, copied as is, `axes` (0, 1, 2). Orientation B (R(1,2) < -0.99,
    /// R(2,0) < -0.99, R(0,1) > 0.99): the y-plane, slice pixel (u, v) holding voxel (v, slice,
    /// d - 1 - u), `axes` (-2, 0, -1). Other orientations log "Image orientation not supported".
    /// `dims` (the volume's size) and `axes` are set first, whatever happens; `spacing` becomes the
    /// spacing along the slice's three axes. A slice outside the volume gives null and a warning.
    std::unique_ptr<TypedImage<unsigned short>> getSliceImage(int slice, Eigen::Vector3i& dims,
                                                              Eigen::Vector3i& axes,
                                                              Eigen::Vector3d& spacing);
    /// Slice coordinates (u, v, t) to voxel coordinates: component |axes[i]| of the result is p[i],
    /// or (dims - 1) - p[i] along that axis when axes[i] is negative.
    static Eigen::Vector3d slice2vol(Eigen::Vector3d const& p, Eigen::Vector3i const& axes,
                                     Eigen::Vector3i const& dims);
    /// The inverse of `slice2vol`.
    static Eigen::Vector3d vol2slice(Eigen::Vector3d const& p, Eigen::Vector3i const& axes,
                                     Eigen::Vector3i const& dims);

    /// Candidate marker centres on slice `slice`, in voxel coordinates of the volume, best first, and
    /// their template scores when `scores` is not null. Leaves both untouched when an abort is seen
    /// or no slice image could be cut.
    void detectFiducials2D(int slice, std::vector<Eigen::Vector3d>& centers, std::vector<double>* scores);
    /// The `Mode2D` run: rebuilds `fiducials` from the circles found on slice `slice`.
    void computeFiducial2D(Eigen::Vector3d const& point, double roiSize);
    /// Candidate sphere centres of the volume, in voxel coordinates, best first, from every
    /// `sliceStep`-th slice (or the slice `slice` alone with `sliceSphere`); untouched on an abort.
    void detectFiducials3D(std::vector<Eigen::Vector3d>& centers);
    /// The `Mode3D` run: rebuilds `fiducials` from the spheres found in the volume.
    void computeFiducial3D(Eigen::Vector3d const& point, double roiSize);
    /// Refines `count` seeds on all threads, `refine(index, images)` giving seed `index`'s marker with
    /// working images of `regionSize` kept per thread, and rebuilds `fiducials` from the markers in
    /// seed order. An abort seen before a seed keeps the markers of the seeds before it and clears
    /// the request.
    template <typename Refine>
    void refineSeeds(std::size_t count, Eigen::Vector3i const& regionSize, Refine refine);

    /// RANSAC fits (see `FiducialDetection::ransacFit`) around the host's circle and sphere fitters;
    /// `hint` is the diameter to hold, or negative for a free radius. `circle` is (centre x, centre y,
    /// radius), `sphere` (centre x, y, z, radius).
    double fitCircleToPointCloud(std::vector<Eigen::Vector2d> const& points, Eigen::Vector3d& circle,
                                 std::vector<Eigen::Vector2d>& inliers, double tolerance, double hint);
    double fitSphereToPointCloud(std::vector<Eigen::Vector3d> const& points, Eigen::Vector4d& sphere,
                                 std::vector<Eigen::Vector3d>& inliers, double tolerance, double hint);

    /// The marker that inward edge points (world x and y, on a slice at world z `z`) make: nothing
    /// for fewer than 10 points, a failed fit, a fit without inliers, or too little coverage.
    std::optional<Fiducial> circleMarker(std::vector<Eigen::Vector2d> const& points, double z,
                                         double tolerance);
    /// The same for a sphere and world points; nothing for fewer than 16 points.
    std::optional<Fiducial> sphereMarker(std::vector<Eigen::Vector3d> const& points, double tolerance);

    // Settings and results, public so that the panel reads and writes them directly.
    SharedImage const* image;
    std::vector<Fiducial> fiducials;
    double minContrast = 0.1;  ///< "contrast": gradient threshold relative to the strongest gradient
    Mode mode = Mode3D;
    int slice = -1;                                   ///< slice of `Mode2D` and of `sliceSphere`
    int sliceStep = 2;                                ///< slices between the scanned ones in `Mode3D`
    Eigen::Vector3d point = Eigen::Vector3d::Zero();  ///< world point refined without global detection
    double roiSize = 10.0;                            ///< edge of the fit region, world units
    double diameter = 6.0;                            ///< expected marker diameter, world units
    bool fixedDiameter = true;                        ///< fit with the radius held at diameter / 2
    bool globalDetection = true;
    double minCoverage = 0.8;      ///< smallest angular coverage of a kept fit's inliers
    double scoreThreshold = 0.75;  ///< share of a slice's best score a candidate must reach
    bool sliceSphere = false;      ///< `Mode3D` candidates from the slice `slice` only
    std::atomic<bool> aborted{false};

protected:
    /// Where the detection is about to look at `aborted`: before each scanned slice of the volume
    /// (`index` the slice, on the OpenMP thread that scans it) and before each seed of a refinement
    /// (`index` the seed's position in the list). Does nothing; tests override it to abort at a
    /// known point.
    enum class AbortCheck { ScannedSlice, Seed };
    virtual void beforeAbortCheck(AbortCheck where, int index) {}

private:
    /// The working images and lists of one slice's candidate detection, kept from slice to slice by
    /// the thread that scans them so that the volume scan does not allocate them again every time.
    struct SliceWorkspace;
    void detectFiducials2D(int slice, std::vector<Eigen::Vector3d>& centers, std::vector<double>* scores,
                           SliceWorkspace& workspace);
    /// `getSliceImage` into `cut`, which is kept when it already has the slice's size and made anew
    /// otherwise; false where `getSliceImage` gives null.
    bool cutSlice(int slice, Eigen::Vector3i& dims, Eigen::Vector3i& axes, Eigen::Vector3d& spacing,
                  std::unique_ptr<TypedImage<unsigned short>>& cut);

    /// Whether an abort was requested; remembers for the run that one was seen.
    bool abortRequested();
    /// Status 2 and the log line for unusable settings of the current mode; true when they are usable.
    bool checkSettings();

    std::atomic<bool> m_abortSeen{false};
};

}  // namespace Kalvenor
