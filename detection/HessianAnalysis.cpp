#include "detection/HessianAnalysis.h"

#include <omp.h>

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor {

double HessianTubularityMeasure::combineEigenvalues(double l1, double l2, double l3) const {
    if (l3 > 0.0) return 0.0;
    // A flat voxel (also one flattened by the intensity window) has no defined ratios.
    if (l2 == 0.0 || l3 == 0.0) return 0.0;
    double const ra = std::abs(l2) / std::abs(l3);
    double const rb = std::abs(l1) / std::sqrt(l2 * l2);
    double const s2 = l1 * l1 + l2 * l2 + l3 * l3;
    return std::exp(-beta * beta * rb * rb) * (1.0 - ra) * (1.0 - std::exp(-gamma * gamma * s2));
}

SharedImage* HessianAnalysis::compute(SharedImage const& image) const {
    MemImage const* input = image.mem();
    if (!input) return nullptr;
    ImageDescriptor const& descriptor = input->descriptor();
    std::unique_ptr<TypedImage<float>> values;
    if (maximumIntensity > minimumIntensity) {
        values = ImageProcessing::createFloat(*input, ImageProcessing::StoredValues);
        if (!values) return nullptr;
        auto const lo = float((minimumIntensity + input->shift()) * input->scale());
        auto const hi = float((maximumIntensity + input->shift()) * input->scale());
        float* data = static_cast<float*>(values->data());
        for (std::size_t i = 0, n = values->elementCount(); i < n; ++i) data[i] = std::clamp(data[i], lo, hi);
        values = ImageProcessing::createFloat(*values, ImageProcessing::UnitInterval);
    } else {
        // Without a window the stored values are normalised directly: one copy less.
        values = ImageProcessing::createFloat(*input, ImageProcessing::UnitInterval);
    }
    if (!values) return nullptr;
    std::unique_ptr<TypedImage<float>> result = TypedImage<float>::zeros(descriptor.dimensions(), 1);
    result->setSpacing(descriptor.spacing, descriptor.isMetric);

    Eigen::Vector3d const spacing = descriptor.spacing;
    double const fx = 1.0 / (2.0 * spacing.x()), fy = 1.0 / (2.0 * spacing.y()),
                 fz = 1.0 / (2.0 * spacing.z());

    int const width = values->width(), height = values->height(), depth = values->slices();
    int const channels = values->channels();
    float const* f = static_cast<float const*>(values->data());
    float* out = static_cast<float*>(result->data());
    std::ptrdiff_t const sx = channels, sy = std::ptrdiff_t(width) * channels,
                         sz = std::ptrdiff_t(width) * height * channels;
    if (width >= 3 && height >= 3 && depth >= 3) {
#pragma omp parallel for schedule(static)
        for (int z = 1; z < depth - 1; ++z)
            for (int y = 1; y < height - 1; ++y)
                for (int x = 1; x < width - 1; ++x) {
                    float const* p = f + x * sx + y * sy + z * sz;
                    double const c = p[0];
                    double const dxx = double(p[sx]) - 2.0 * c + p[-sx];
                    double const dyy = double(p[sy]) - 2.0 * c + p[-sy];
                    double const dzz = double(p[sz]) - 2.0 * c + p[-sz];
                    double const dxy = double(p[sx + sy]) + p[-sx - sy] - p[sx - sy] - p[-sx + sy];
                    double const dxz = double(p[sx + sz]) + p[-sx - sz] - p[sx - sz] - p[-sx + sz];
                    double const dyz = double(p[sy + sz]) + p[-sy - sz] - p[sy - sz] - p[-sy + sz];
                    Eigen::Matrix3d h;
                    h << dxx * fx * fx, dxy * fx * fy, dxz * fx * fz,  //
                        dxy * fx * fy, dyy * fy * fy, dyz * fy * fz,   //
                        dxz * fx * fz, dyz * fy * fz, dzz * fz * fz;
                    // The closed-form solver for symmetric 3x3 matrices: real eigenvalues, and the
                    // same measure as a general solver since the measure ignores tie order.
                    if (h.isZero(0.0)) continue;  // flat: the measure is 0 (the result's value)
                    Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver;
                    solver.computeDirect(h, Eigen::EigenvaluesOnly);
                    if (solver.info() != Eigen::Success) continue;
                    std::array<double, 3> l{solver.eigenvalues()[0], solver.eigenvalues()[1],
                                            solver.eigenvalues()[2]};
                    std::stable_sort(l.begin(), l.end(),
                                     [](double a, double b) { return std::abs(a) < std::abs(b); });
                    out[std::size_t(x) + std::size_t(width) * (std::size_t(y) + std::size_t(height) * z)] =
                        float(combineEigenvalues(l[0], l[1], l[2]));
                }
    }

    auto* shared = new SharedImage(std::unique_ptr<MemImage>(std::move(result)));
    shared->setMatrix(image.matrix());
    shared->setDirtyMem();
    return shared;
}

}  // namespace Kalvenor
