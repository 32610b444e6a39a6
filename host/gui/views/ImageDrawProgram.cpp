/*
 * Readies a GL program for drawing one image set and leaves the drawing to the caller. `begin`
 * finds the focused frame and its texture, builds or rebuilds the program to suit, enables it and
 * sets the shared uniforms; the caller draws and then calls `end`. Program and vertex buffer are
 * made on first use and kept, so `begin` needs a current GL context.
 */
#include "host/gui/views/ImageDrawProgram.h"

#include "host/data/component/DisplayOptions2d.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/gl/program/Program.h"
#include "host/gl/program/ShaderSource.h"

namespace Kalvenor {

namespace {
constexpr char const* kVertexShader = "KalvenorGL/FixedFunctionPipeline.vert";
constexpr int kLinear = 0x2601;  // GL_LINEAR
}  // namespace

ImageDrawProgram::ImageDrawProgram(char const* fragmentSource)
    : m_fragmentSource(fragmentSource), m_sampler(kLinear, kLinear) {}

ImageDrawProgram::~ImageDrawProgram() = default;

DisplayOptions2d& ImageDrawProgram::displayOptions(SharedImageSet& image) {
    if (auto* existing = image.components().get<DisplayOptions2d>()) return *existing;
    // Drawing a set without options therefore changes the set: the new component stays with it for
    // later calls.
    return *image.components().add(std::make_unique<DisplayOptions2d>(&image));
}

SharedImage* ImageDrawProgram::begin(SharedImageSet& image, Eigen::Matrix4d const& projection,
                                     Eigen::Matrix4d const& view) {
    SharedImage* frame = image.get(-1);
    if (!frame) return nullptr;
    auto const texture = std::dynamic_pointer_cast<GlImage>(frame->gl());
    if (!texture || !texture->isValid()) return nullptr;
    ImageDescriptor const descriptor = frame->descriptor();

    // A frame of 40 slices gives the define, one of a single slice an empty string; the program is
    // compiled again when this string changes between calls.
    std::string const defines = descriptor.slices > 1 ? "#define SLICE3D\n" : "";
    if (!m_program) {
        auto const vertex = GL::ShaderSource::load(kVertexShader);
        if (!vertex) return nullptr;
        m_program =
            GL::Program::createFromSources(*vertex, m_fragmentSource, defines, GL::Program::CompileNow);
        if (!m_program) return nullptr;
    } else if (m_program->defines() != defines) {
        m_program->setDefines(defines, GL::Program::CompileNow);
    }
    if (!m_vertices) m_vertices = std::make_unique<GL::VertexBuffer>();
    // Failures up to here return null with nothing enabled, so a null result needs no matching
    // `end`.
    if (!m_program->enable()) return nullptr;

    DisplayOptions2d const& options = displayOptions(image);
    // The options hold original values, while the shader compares on the texture's normalized
    // scale.
    auto const [window, level] =
        GlUtils::windowLevelOriginalToNormalized(descriptor, options.window(), options.level());
    m_program->setArgument("u_projectionMatrix", projection);
    m_program->setArgument("u_viewMatrix", view);
    m_program->setArgument("u_useModelMatrix", false);
    m_program->setArgument("u_image", *texture, m_sampler);
    m_program->setArgument("u_window", window);
    m_program->setArgument("u_level", level);
    return frame;
}

void ImageDrawProgram::end() {
    if (!m_program) return;
    m_program->unbindImages(true);
    m_program->disable();
}

}  // namespace Kalvenor
