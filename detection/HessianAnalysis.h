#pragma once

namespace Kalvenor {

class SharedImage;

/// A per-voxel analysis of the second derivatives of a volume: the Hessian is estimated at every
/// inner voxel by central differences of the intensities (windowed, then mapped onto [0, 1]),
/// decomposed, and its three eigenvalues are mapped to one number by `combineEigenvalues`.
class HessianAnalysis {
public:
    /// Intensity window in original values (stored / scale - shift); applied only when the maximum
    /// exceeds the minimum.
    double minimumIntensity = 0.0;
    double maximumIntensity = 0.0;

    /// The measure for eigenvalues ordered by increasing absolute value (|l1| <= |l2| <= |l3|).
    virtual double combineEigenvalues(double l1, double l2, double l3) const = 0;

    /// A new single-channel float image (owned by the caller) with `image`'s sizes, spacing and
    /// matrix holding the measure at every inner voxel and 0 on the one-voxel border (everywhere
    /// for a volume with fewer than 3 columns, rows or slices). Channel 0 is analysed. Shift 0 and
    /// scale 1. Null for an image without processor copy or when memory runs out. Runs on the
    /// OpenMP threads, each over one block of slices; the values do not depend on their number.
    ///
    /// The second derivatives use the half-step factor 1 / (2 s) on the diagonal as well as on the
    /// mixed terms, so the diagonal is a quarter of the usual central second difference.
    SharedImage* compute(SharedImage const& image) const;

protected:
    ~HessianAnalysis() = default;
};

/// A tubularity measure from eigenvalue ratios: 0 when l3 > 0 or on a flat voxel (l2 or l3 equal to
/// 0); otherwise exp(-beta^2 Rb^2) (1 - Ra) (1 - exp(-gamma^2 S^2)) with Ra = |l2| / |l3|,
/// Rb = |l1| / |l2| and S^2 = l1^2 + l2^2 + l3^2. Alpha is carried but does not enter.
class HessianTubularityMeasure : public HessianAnalysis {
public:
    double alpha = 1.0;
    double beta = 1.0;
    double gamma = 1.0;

    double combineEigenvalues(double l1, double l2, double l3) const override;
};

}  // namespace Kalvenor
