#pragma once

#include <Eigen/Core>
#include <memory>
#include <string>

#include "host/gui/views/GlObject.h"

namespace Kalvenor {
class SharedImageSet;
namespace GL {
class Program;
class VertexBuffer;
}  // namespace GL
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class ThresholdTool;

/// The preview of a `ThresholdTool` in a slice view: the pixels of the tool's image that lie in its
/// range (and are neither locked in the label map nor outside the mask) in the active label's colour
/// at opacity 0.7. The program and vertex buffer are made at the first draw and kept until the tool
/// drops them (`release`) when it is disabled, so that the next enabling builds them for the image
/// of that time. GUI thread, GL context current; leaves the GL state as it found it.
class ThresholdOverlay : public GlObject {
public:
    explicit ThresholdOverlay(ThresholdTool const& tool);
    ~ThresholdOverlay() override;

    void draw(GlView const& view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "thresholdingColorOverlay"; }

    /// Drops the program and the vertex buffer.
    void release();
    bool hasProgram() const { return m_program != nullptr; }
    GL::Program const* program() const { return m_program.get(); }

    /// The preview colour: the configured colour of the active label in the label map's
    /// `LabelDataComponent` (added to the label map when it has none), red without one; alpha 0.7.
    static Eigen::Vector4f previewColor(SharedImageSet& labelMap, unsigned char label);

private:
    ThresholdTool const& m_tool;
    std::unique_ptr<GL::Program> m_program;
    std::unique_ptr<GL::VertexBuffer> m_vertices;
};

}  // namespace Kalvenor::Seg
