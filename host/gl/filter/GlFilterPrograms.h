#pragma once

#include "host/gl/program/ImageProgram.h"

#include <functional>
#include <memory>
#include <string>

namespace Kalvenor {

class GlImage;

/// The two variants (2D and 3D input) of one filter shader of the "KalvenorGL" repository, built on
/// first use, rendering through the filter's framebuffer without clearing their output.
class GlFilterPrograms {
public:
    GlFilterPrograms(std::string sourcePath, GL::Framebuffer* framebuffer);
    ~GlFilterPrograms();

    /// The variant for 2D or 3D inputs; null (logged) when it does not compile.
    GL::ImageProgram* program(bool threeD);
    void setFramebuffer(GL::Framebuffer* framebuffer);

    /// Runs the variant for `target`'s dimensionality into `target` over `region`: enables it, lets
    /// `setArguments` set its uniforms and inputs, computes, and unbinds and disables it again.
    bool run(GlImage& target, std::function<void(GL::Program&)> const& setArguments,
             Eigen::AlignedBox3d const& region = Eigen::AlignedBox3d());

    /// A float image with the size, channels and spacing of `like`, for intermediate results.
    static std::unique_ptr<GlImage> workImage(GlImage const& like);

private:
    std::string m_sourcePath;
    GL::Framebuffer* m_framebuffer;
    std::unique_ptr<GL::ImageProgram> m_programs[2];
};

}  // namespace Kalvenor
