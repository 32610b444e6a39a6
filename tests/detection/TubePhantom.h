#pragma once

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"

namespace Kalvenor::Testing {

/// A bright tube, bent and rising, inside a 40 x 32 x 20 float volume (spacing 1 mm, posed
/// away from the identity): the axis runs through voxel positions (6 + 28 t, 16 + 8 sin(pi t), 7 + 6 t)
/// for t in [0, 1]; the intensity is 100 plus 1000 exp(-d^2 / 4.5) at distance d (voxels) from the
/// axis.
struct TubePhantom {
    static constexpr int kWidth = 40, kHeight = 32, kDepth = 20;

    static Eigen::Vector3d axisVoxel(double t, double rise = 6.0) {
        return {6.0 + 28.0 * t, 16.0 + 8.0 * std::sin(3.14159265358979 * t), 7.0 + rise * t};
    }

    /// `rise`: how far the axis climbs in z from its start to its end (0: it lies in one slice);
    /// `spacing`: of every axis, in millimetres (distances below stay in voxels).
    explicit TubePhantom(double rise = 6.0, double spacing = 1.0) : m_rise(rise) {
        ImageSetOptions options;
        options.dims = {kWidth, kHeight, kDepth};
        options.spacing = Eigen::Vector3d::Constant(spacing);
        options.modality = 2;
        set = makeImageSet(options);
        for (int k = 0; k <= 2000; ++k) {
            Eigen::Vector3d const a = axisVoxel(k / 2000.0, m_rise);
            m_x.push_back(a.x());
            m_y.push_back(a.y());
            m_z.push_back(a.z());
        }
        // Per block: the largest distance of one of its samples from its middle sample.
        for (std::size_t first = 0; first < m_x.size(); first += kBlock) {
            std::size_t const end = std::min(first + kBlock, m_x.size());
            std::size_t const mid = std::min(first + kBlock / 2, m_x.size() - 1);
            double reach = 0.0;
            for (std::size_t k = first; k < end; ++k)
                reach = std::max(reach, std::hypot(m_x[k] - m_x[mid], m_y[k] - m_y[mid], m_z[k] - m_z[mid]));
            m_reach.push_back(reach);
        }
        auto& image = static_cast<TypedImage<float>&>(*set->mem(0));
        for (int z = 0; z < kDepth; ++z)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    double const d = distanceToAxisVoxels({double(x), double(y), double(z)});
                    image.setValue(float(100.0 + 1000.0 * std::exp(-d * d / 4.5)), x, y, z);
                }
        set->get(0)->setDirtyMem();
        frame = set->get(0);
    }

    /// The volume's frame; it stays valid when the set moves on (into a window's data model).
    SharedImage* image() const { return frame; }

    /// A point on the axis in world coordinates.
    Eigen::Vector3d axisWorld(double t) const { return image()->pixelToWorld(axisVoxel(t, m_rise)); }

    /// The distance to the nearest of the axis samples. The block of samples whose middle sample is
    /// nearest goes first; then a block is skipped when its middle sample is farther than the best
    /// distance so far plus the block's reach, so the result is that of comparing every sample, at
    /// a fraction of the cost. Plain arithmetic on plain arrays: Eigen's expressions cost much more
    /// in unoptimised builds.
    double distanceToAxisVoxels(Eigen::Vector3d const& voxel) const {
        double const x = voxel.x(), y = voxel.y(), z = voxel.z();
        auto distance = [&](std::size_t k) {
            double const dx = m_x[k] - x, dy = m_y[k] - y, dz = m_z[k] - z;
            return std::sqrt(dx * dx + dy * dy + dz * dz);
        };
        std::size_t const blocks = m_reach.size();
        std::vector<double> middle(blocks);
        std::size_t nearest = 0;
        for (std::size_t b = 0; b < blocks; ++b) {
            middle[b] = distance(std::min(b * kBlock + kBlock / 2, m_x.size() - 1));
            if (middle[b] < middle[nearest]) nearest = b;
        }
        double best = std::numeric_limits<double>::infinity();
        auto scan = [&](std::size_t b) {
            if (middle[b] - m_reach[b] >= best) return;
            for (std::size_t k = b * kBlock, end = std::min(k + kBlock, m_x.size()); k < end; ++k)
                best = std::min(best, distance(k));
        };
        scan(nearest);
        for (std::size_t b = 0; b < blocks; ++b)
            if (b != nearest) scan(b);
        return best;
    }
    /// In voxels: millimetres at the default spacing of 1 mm.
    double distanceToAxisWorld(Eigen::Vector3d const& world) const {
        return distanceToAxisVoxels(image()->worldToPixel(world));
    }

    std::unique_ptr<SharedImageSet> set;
    SharedImage* frame = nullptr;

private:
    static constexpr std::size_t kBlock = 40;
    double m_rise;
    /// The axis samples, 2001 of them, by coordinate.
    std::vector<double> m_x, m_y, m_z;
    std::vector<double> m_reach;
};

}  // namespace Kalvenor::Testing
