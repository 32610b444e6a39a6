#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>

#include "host/data/image/TypedImage.h"

namespace Kalvenor {

/// Circle Hough transform of a 2D image: scores every circle whose centre lies in a search region
/// and whose radius lies in a range by how much of its outline the image's edges support.
///
/// Edges are the pixels whose gradient (ITK's derivative-of-Gaussian, sigma 1 pixel, on channel 0)
/// is longer than a fraction of the longest gradient of the image. Each edge pixel votes, for every
/// radius r of the range, for the centre r pixels away along its gradient, toward the brighter
/// side: circles are found as bright discs on a darker surround. A vote weighs the edge's strength
/// (its gradient's length over the longest one's), so that the sharpest part of a blurred edge
/// decides the radius. With a sweep angle the vote is repeated for directions turned by up to that
/// angle (radians, in steps of 0.05). A radius's votes are divided by the outline's length 2 pi r (1
/// for r = 0), so that a score of 1 means one full-strength vote per pixel of outline and large
/// circles do not win by size alone.
///
/// Pixels, radii and positions are in the image's pixels; the spacing plays no part.
class CircleHoughTransform {
public:
    /// Most values a detection matrix may hold (1 GiB of floats).
    static constexpr std::int64_t kMaxDetectionValues = std::int64_t(1) << 28;

    /// `region` is (x, y, width, height) of the area, in pixels, where centres are searched;
    /// `radii` the smallest and the largest radius. The image must outlive `compute`.
    CircleHoughTransform(TypedImage<float> const& image, Eigen::Vector4i const& region,
                         Eigen::Vector2i const& radii);
    ~CircleHoughTransform();

    /// How many values the detection matrix of this region and these radii holds; -1 when they
    /// describe no matrix (empty region, negative or reversed radii).
    static std::int64_t detectionValues(Eigen::Vector4i const& region, Eigen::Vector2i const& radii);

    /// Votes. `gradientThreshold` is the fraction of the longest gradient that an edge must exceed,
    /// `sweepAngle` the turn of the voting direction (0 votes along the gradient only). False,
    /// logged at level 4 in "ImageProcessing", for a region outside the image, an empty region,
    /// invalid radii or thresholds, a matrix of more than `kMaxDetectionValues` values, or when
    /// memory runs out; the detection matrix is then null.
    bool compute(float gradientThreshold, float sweepAngle);

    /// The scores after `compute`: x and y index the centre relative to the region's origin, z the
    /// radius counted from the smallest one. Null before a successful `compute`.
    TypedImage<float> const* detectionMatrix() const { return m_detection.get(); }

private:
    TypedImage<float> const& m_image;
    Eigen::Vector4i m_region;
    Eigen::Vector2i m_radii;
    std::unique_ptr<TypedImage<float>> m_detection;
};

}  // namespace Kalvenor
