#include "host/gui/views/GlVolumeRenderer.h"

#include <array>
#include <string>
#include <vector>

#include "host/data/component/DisplayOptions3d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/gl/buffer/VertexBuffer.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/program/Program.h"
#include "host/gl/state/Blending.h"
#include "host/gl/state/StateGuard.h"
#include "host/gui/views/GlView.h"

namespace Kalvenor {

namespace {

constexpr int kSamplesPerRay = 256;

// Both programs are drawn as a quad over the whole viewport (positions in normalised device
// coordinates); each fragment casts its ray through the texture box of the image. This part finds
// the ray and the stretch of it inside the box.
constexpr char const* kRayThroughTexture = R"GLSL(
in vec3 v_position;
uniform mat4 u_ndcToWorld;
uniform mat4 u_worldToTexture;
#ifdef SLICE3D
uniform sampler3D u_image;
#else
uniform sampler2D u_image;
#endif
uniform float u_alpha;
uniform int u_samples;
out vec4 fragColor;

vec3 toTexture(vec4 ndc) {
    vec4 world = u_ndcToWorld * ndc;
    vec4 texture4 = u_worldToTexture * vec4(world.xyz / world.w, 1.0);
    return texture4.xyz / texture4.w;
}

// The fragment's ray from the near to the far plane in texture coordinates, and the parameters at
// which it enters and leaves the box [0, 1]^3; false when it misses the box.
bool rayThroughTexture(out vec3 nearPoint, out vec3 direction, out float enter, out float leave) {
    nearPoint = toTexture(vec4(v_position.xy, -1.0, 1.0));
    direction = toTexture(vec4(v_position.xy, 1.0, 1.0)) - nearPoint;
    // Keep the slab test finite for rays parallel to a face.
    vec3 safe = mix(direction, vec3(1e-9), lessThan(abs(direction), vec3(1e-9)));
    vec3 t0 = (vec3(0.0) - nearPoint) / safe;
    vec3 t1 = (vec3(1.0) - nearPoint) / safe;
    vec3 lows = min(t0, t1);
    vec3 highs = max(t0, t1);
    enter = max(max(max(lows.x, lows.y), lows.z), 0.0);
    leave = min(min(min(highs.x, highs.y), highs.z), 1.0);
    return leave > enter;
}
)GLSL";

// Images: the largest value along the ray, through the display window.
constexpr char const* kProjection = R"GLSL(
uniform float u_window;
uniform float u_level;

void main() {
    vec3 nearPoint, direction;
    float enter, leave;
    if (!rayThroughTexture(nearPoint, direction, enter, leave)) discard;
    float largest = 0.0;
    for (int i = 0; i < u_samples; ++i) {
        vec3 p = nearPoint + mix(enter, leave, (float(i) + 0.5) / float(u_samples)) * direction;
#ifdef SLICE3D
        largest = max(largest, texture(u_image, p).r);
#else
        largest = max(largest, texture(u_image, p.xy).r);
#endif
    }
    float window = max(u_window, 1e-12);
    float grey = clamp((largest - (u_level - 0.5 * window)) / window, 0.0, 1.0);
    fragColor = vec4(vec3(grey), u_alpha);
}
)GLSL";

// Label maps: the colour of the first label the ray meets (read texel by texel, without filtering,
// which would mix label values), darkened with the depth at which it meets it so that the shape of
// the labelled regions reads; rays through unlabelled or hidden labels draw nothing.
constexpr char const* kFirstLabel = R"GLSL(
uniform sampler2D u_colors;

int labelAt(vec3 p) {
#ifdef SLICE3D
    ivec3 size = textureSize(u_image, 0);
    ivec3 texel = clamp(ivec3(floor(p * vec3(size))), ivec3(0), size - 1);
    return int(round(texelFetch(u_image, texel, 0).r * 255.0));
#else
    ivec2 size = textureSize(u_image, 0);
    ivec2 texel = clamp(ivec2(floor(p.xy * vec2(size))), ivec2(0), size - 1);
    return int(round(texelFetch(u_image, texel, 0).r * 255.0));
#endif
}

void main() {
    vec3 nearPoint, direction;
    float enter, leave;
    if (!rayThroughTexture(nearPoint, direction, enter, leave)) discard;
    int entries = textureSize(u_colors, 0).x;
    for (int i = 0; i < u_samples; ++i) {
        float along = (float(i) + 0.5) / float(u_samples);
        int label = labelAt(nearPoint + mix(enter, leave, along) * direction);
        if (label <= 0 || label >= entries) continue;
        vec4 color = texelFetch(u_colors, ivec2(label, 0), 0);
        if (color.a <= 0.0) continue;
        fragColor = vec4(color.rgb * mix(1.0, 0.55, along), color.a * u_alpha);
        return;
    }
    discard;
}
)GLSL";

/// The fragment sources: the shared ray part followed by each `main`, made once and kept for the
/// programs that point to them.
char const* projectionSource() {
    static std::string const source = std::string(kRayThroughTexture) + kProjection;
    return source.c_str();
}
char const* firstLabelSource() {
    static std::string const source = std::string(kRayThroughTexture) + kFirstLabel;
    return source.c_str();
}

/// Opacity of label colours over the images when the label map has no `DisplayOptions3d`.
constexpr double kLabelAlpha = 0.8;

}  // namespace

GlVolumeRenderer::GlVolumeRenderer(SharedImageSet* image)
    : m_image(image), m_drawing(projectionSource()), m_labelDrawing(firstLabelSource()) {}

GlVolumeRenderer::~GlVolumeRenderer() = default;

Geometry::AlignedBox GlVolumeRenderer::bounds() const {
    if (!m_image || !m_image->get(-1)) return {};
    Eigen::Vector3d const half = 0.5 * m_image->img(-1)->descriptor().extent();
    return Geometry::AlignedBox(-half, half).transformed(m_image->get(-1)->matrixToWorld());
}

void GlVolumeRenderer::draw(GlView const& view) {
    if (!m_image || !visible()) return;
    GL::StateGuard guard(GL::StateGuard::Blend | GL::StateGuard::Depth | GL::StateGuard::Program);
    GL::Blending blending(GL::Blending::AlphaBlending);
    bool const labels = m_image->modality() == Data::LABEL;
    ImageDrawProgram& drawing = labels ? m_labelDrawing : m_drawing;
    // The colour table: the label map's own, else the default colours of every label.
    std::shared_ptr<GlImage> colors;
    if (labels) {
        LabelDataComponent const* component = m_image->components().get<LabelDataComponent>();
        if (!component) {
            if (!m_defaultLabels) m_defaultLabels = std::make_unique<LabelDataComponent>(*m_image);
            component = m_defaultLabels.get();
        }
        SharedImage* table = component->colormap2d();
        colors = table ? std::dynamic_pointer_cast<GlImage>(table->gl()) : nullptr;
        if (!colors || !colors->isValid()) return;
    }
    // The quad covers the viewport in normalised device coordinates: identity camera matrices.
    Eigen::Matrix4d const identity = Eigen::Matrix4d::Identity();
    SharedImage const* frame = drawing.begin(*m_image, identity, identity);
    if (!frame) return;
    std::array<Eigen::Vector3f, 4> const quad = {
        Eigen::Vector3f(-1.f, -1.f, 0.f), Eigen::Vector3f(1.f, -1.f, 0.f), Eigen::Vector3f(1.f, 1.f, 0.f),
        Eigen::Vector3f(-1.f, 1.f, 0.f)};
    bool& uploaded = labels ? m_labelQuadUploaded : m_quadUploaded;
    if (!uploaded) uploaded = drawing.vertices().setData(quad, quad, std::vector<float>());
    DisplayOptions3d const* options3d = m_image->components().get<DisplayOptions3d>();
    double const alpha = options3d ? options3d->alpha() : labels ? kLabelAlpha : 1.0;
    drawing.program().setArgument("u_ndcToWorld", view.viewState().ndcToWorldMatrix());
    drawing.program().setArgument("u_worldToTexture", frame->worldToTextureMatrix());
    drawing.program().setArgument("u_alpha", alpha);
    drawing.program().setArgument("u_samples", kSamplesPerRay);
    if (colors) drawing.program().setArgument("u_colors", *colors);
    drawing.vertices().draw(GL::Primitive::TriangleFan);
    drawing.end();
}

}  // namespace Kalvenor
