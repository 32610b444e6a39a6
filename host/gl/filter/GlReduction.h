#pragma once

#include <memory>
#include <vector>

namespace Kalvenor {

class GlImage;

namespace GL {
class ImageProgram;
}

/// Reduces a whole image on the GPU to one value per channel: each pass adds up blocks of 8 x 8
/// texels (the first pass also every slice of a 3D image) into a smaller float texture until one
/// texel is left, which is read back. Values are texel values, i.e. on the normalised texture
/// scale (`GlUtils::storageToNormalized`); sums are accumulated in single precision, so they are
/// exact only while they stay integers below 2^24.
///
/// A mask restricts the reduction to the texels whose mask value (first channel) is not zero; it
/// must have the image's width, height and slice count.
///
/// Needs the GL context current on its owner thread; programs are built on first use.
class GlReduction {
public:
    enum ReductionOperator : int {
        Sum = 2,  ///< the sum of the values (the only operator built so far)
    };

    explicit GlReduction(ReductionOperator reductionOperator);
    virtual ~GlReduction();
    GlReduction(GlReduction const&) = delete;
    GlReduction& operator=(GlReduction const&) = delete;

    ReductionOperator reductionOperator() const { return m_operator; }

    /// One value per channel of `image`; empty, with a log line, when the operator is unknown, the
    /// mask does not fit, a program does not build or rendering fails.
    std::vector<double> compute(GlImage const& image, GlImage const* mask = nullptr);

private:
    /// The program for a first pass (2D or 3D input, with or without mask) or a later pass.
    GL::ImageProgram* program(bool threeD, bool masked);

    ReductionOperator m_operator;
    std::unique_ptr<GL::ImageProgram> m_programs[4];
};

}  // namespace Kalvenor
