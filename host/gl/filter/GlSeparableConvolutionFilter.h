#pragma once

#include "host/data/geometry/AlignedBox.h"
#include "host/gl/filter/GlFilterPrograms.h"
#include "host/gl/program/ImageProgram.h"

#include <Eigen/Geometry>

#include <vector>

namespace Kalvenor {

class GlImage;

/// Convolution of a GPU image with one 1D kernel along each axis in turn (x, y, and z for 3D
/// images), on the GPU. Borders repeat the edge texel. Works on the normalised texture values of
/// every channel; intermediate results are float textures, the output takes the rounding of its own
/// format.
class GlSeparableConvolutionFilter {
public:
    /// Longest kernel: 2 * kMaxRadius + 1 weights.
    static constexpr int kMaxRadius = 64;

    /// Renders through `framebuffer` (the caller's, not owned; null for the programs' own).
    explicit GlSeparableConvolutionFilter(GL::Framebuffer* framebuffer = nullptr);
    virtual ~GlSeparableConvolutionFilter();
    GlSeparableConvolutionFilter(GlSeparableConvolutionFilter const&) = delete;
    GlSeparableConvolutionFilter& operator=(GlSeparableConvolutionFilter const&) = delete;

    /// The kernel, centre weight in the middle: an odd number of weights up to 2 * kMaxRadius + 1;
    /// anything else is refused (logged) and the previous kernel stays. Initially the identity {1}.
    bool setKernel(std::vector<float> weights);
    std::vector<float> const& kernel() const { return m_weights; }

    /// Restricts the output to a box in pixel space (texel k covers [k, k + 1)); texels of the
    /// output outside it keep their content. An empty box (the default) means the whole image.
    void setSubVolume(Eigen::AlignedBox3d const& box) { m_subVolume = box; }
    void setSubVolume(Geometry::AlignedBox const& box) { m_subVolume = GL::ImageProgram::pixelBox(box); }
    Eigen::AlignedBox3d const& subVolume() const { return m_subVolume; }

    /// Filters `input` into `output` (the same size; they may be the same image). False, with a log
    /// line, for images of different sizes, without textures, or when a pass fails.
    bool apply(GlImage const& input, GlImage& output);

private:
    bool pass(GlImage const& source, GlImage& target, int axis, Eigen::AlignedBox3d const& region);

    GlFilterPrograms m_programs;
    std::vector<float> m_weights{1.0f};
    Eigen::AlignedBox3d m_subVolume;
};

}  // namespace Kalvenor
