/*
 * Shows volumes and meshes through a perspective camera that orbits a target point at a given
 * distance and rotation. New data goes through `replaceVolumes` and the mesh matching in
 * `setVisibleData`, which reuse the drawables of items already shown; only a changed set of items
 * refits the camera. Navigation input ends in `setCamera`, from whose values both matrices are
 * computed on demand. Picking does not read the framebuffer: it samples the images' main memory
 * along a ray. The volume data, items and renderers are parallel lists and must be changed
 * together.
 */
#include "host/gui/views/GlVolumeView.h"

#include <algorithm>
#include <cmath>

#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/MemImage.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/model/Data.h"
#include "host/gui/drawables/GlMesh.h"
#include "host/gui/input/InputEvent.h"
#include "host/gui/views/GlVolumeRenderer.h"
#include "host/gui/views/ImageDrawProgram.h"

namespace Kalvenor {

namespace {

// Full vertical opening angle; `projectionMatrix` and `fitToData` must use the same value or the
// fitted scene no longer fills the view.
constexpr double kFieldOfViewDegrees = 30.0;
constexpr double kWheelNotch = 120.0;
constexpr double kZoomPerNotch = 0.9;
// Degrees the camera turns per device pixel of drag.
constexpr double kDegreesPerPixel = 0.5;
constexpr double kPi = 3.14159265358979323846;

/// The first point along the segment from `from` to `to` (world) where the image's focused frame
/// holds a value at or above `threshold` (original units, channel 0); the parameter along the
/// segment, or nothing.
std::optional<double> firstHit(SharedImageSet const& image, double threshold, Eigen::Vector3d const& from,
                               Eigen::Vector3d const& to) {
    SharedImage* frame = image.get(-1);
    MemImage const* memory = frame ? frame->mem() : nullptr;
    // Without pixels in main memory the image cannot be hit, even though it may still be drawn.
    if (!memory) return std::nullopt;
    ImageDescriptor const& descriptor = memory->descriptor();
    Eigen::Vector3d const start = frame->worldToPixel(from);
    Eigen::Vector3d const end = frame->worldToPixel(to);
    // Half a pixel per step along the ray, measured in pixels.
    int const steps = std::clamp(int(std::ceil(2.0 * (end - start).norm())), 1, 1 << 16);
    Eigen::Vector3i const size = descriptor.dimensions();
    for (int i = 0; i <= steps; ++i) {
        double const t = double(i) / steps;
        Eigen::Vector3d const pixel = start + t * (end - start);
        Eigen::Vector3i const index = pixel.array().round().cast<int>();
        // Skips instead of stopping, because the ray usually starts outside the image and enters
        // it later.
        if ((index.array() < 0).any() || (index.array() >= size.array()).any()) continue;
        // x runs fastest and z slowest, with the channels of a pixel side by side. For size 4 x 3
        // x 2 and index (1, 2, 1) this gives (1 * 3 + 2) * 4 + 1 = 21, times 3 channels = 63, the
        // pixel's channel 0.
        std::size_t const linear = ((std::size_t(index.z()) * size.y() + std::size_t(index.y())) * size.x() +
                                    std::size_t(index.x())) *
                                   std::size_t(descriptor.channels);
        // `castRay` applies this parameter to the world segment, which relies on `worldToPixel`
        // keeping points on a line evenly spaced.
        if (descriptor.storageToOriginal(memory->element(linear)) >= threshold) return t;
    }
    return std::nullopt;
}

}  // namespace

GlVolumeView::GlVolumeView() = default;
GlVolumeView::~GlVolumeView() = default;

Eigen::Matrix4d GlVolumeView::projectionMatrix() const {
    double const aspect = height() > 0 ? double(width()) / height() : 1.0;
    // The clip planes follow the camera so that depth precision is spent on the scene. At the
    // fitted distance of about 4.25 radii they lie at 2.25 and 6.25 radii. Once the camera comes
    // closer than 2 radii the first term is no longer positive, and the small fraction of the
    // distance keeps the near plane in front of the camera.
    double const nearPlane = std::max(m_distance - 2.0 * m_sceneRadius, 1e-3 * m_distance);
    double const farPlane = m_distance + 2.0 * m_sceneRadius;
    double const f = 1.0 / std::tan(0.5 * kFieldOfViewDegrees * kPi / 180.0);
    Eigen::Matrix4d projection = Eigen::Matrix4d::Zero();
    projection(0, 0) = f / aspect;
    projection(1, 1) = f;
    projection(2, 2) = (farPlane + nearPlane) / (nearPlane - farPlane);
    projection(2, 3) = 2.0 * farPlane * nearPlane / (nearPlane - farPlane);
    // Makes the clip-space w the depth in front of the camera, which looks along its negative z
    // axis; dividing by it gives the perspective.
    projection(3, 2) = -1.0;
    return projection;
}

Eigen::Matrix4d GlVolumeView::viewMatrix() const {
    // Camera to world: rotate, then step back along the camera's z axis from the target.
    Eigen::Matrix4d cameraToWorld = Eigen::Matrix4d::Identity();
    Eigen::Matrix3d const rotation = m_rotation.toRotationMatrix();
    cameraToWorld.block<3, 3>(0, 0) = rotation;
    cameraToWorld.block<3, 1>(0, 3) = m_target + m_distance * rotation.col(2);
    Eigen::Matrix4d worldToCamera = Eigen::Matrix4d::Identity();
    worldToCamera.block<3, 3>(0, 0) = rotation.transpose();
    // Rotation plus translation inverts to the transposed rotation and the translation turned back
    // and negated; this holds only while `m_rotation` has unit length.
    worldToCamera.block<3, 1>(0, 3) = -rotation.transpose() * cameraToWorld.block<3, 1>(0, 3);
    return worldToCamera;
}

void GlVolumeView::setCamera(Eigen::Vector3d const& target, double distance,
                             Eigen::Quaterniond const& rotation) {
    m_target = target;
    // The distance must stay positive, since the near plane is derived from it.
    m_distance = std::max(distance, 1e-6);
    // Drags multiply rotations onto each other, so rounding errors would build up without this.
    m_rotation = rotation.normalized();
    update();
}

void GlVolumeView::setVisibleData(DataList const& data) {
    GlView::setVisibleData(data);
    std::vector<SharedImageSet*> images = data.getImages();
    // Label maps are drawn in their colours over the projections of the images they label.
    std::stable_partition(images.begin(), images.end(),
                          [](SharedImageSet const* image) { return image->modality() != Data::LABEL; });
    VolumeData volumes;
    for (SharedImageSet* image : images)
        volumes.emplace_back(image, image->components().get<DisplayOptions3d>());
    bool changed = replaceVolumes(volumes);

    std::vector<std::unique_ptr<GlMesh>> meshes;
    for (Data* item : data.getAll(Data::MeshKind)) {
        auto const* mesh = dynamic_cast<Mesh const*>(item);
        if (!mesh) continue;
        // Entries already moved out are null, hence the pointer test before `mesh()`.
        auto kept = std::find_if(m_meshes.begin(), m_meshes.end(), [mesh](auto const& drawable) {
            return drawable && drawable->mesh() == mesh;
        });
        if (kept != m_meshes.end()) {
            meshes.push_back(std::move(*kept));
            continue;
        }
        changed = true;
        meshes.push_back(std::make_unique<GlMesh>());
        meshes.back()->setMesh(mesh);
    }
    // A mesh that merely disappeared creates no new drawable and shows only in the count.
    changed = changed || meshes.size() != m_meshes.size();
    m_meshes = std::move(meshes);
    // With the same items as before, the camera the user has set is kept.
    if (changed) fitToData();
    update();
}

GlVolumeView::VolumeData GlVolumeView::volumeData() const {
    // Returned as a copy, so it can be passed back to `setVolumeData`, which clears the member
    // before reading its argument.
    return m_volumeData;
}

bool GlVolumeView::removeVolumeData(Data const* image) {
    bool removed = false;
    // Runs backwards so that erasing an entry does not shift those still to be checked. The camera
    // stays where it is.
    for (std::size_t i = m_volumeItems.size(); i-- > 0;) {
        if (m_volumeItems[i] != image) continue;
        m_volumeItems.erase(m_volumeItems.begin() + long(i));
        m_volumeData.erase(m_volumeData.begin() + long(i));
        m_renderers.erase(m_renderers.begin() + long(i));
        removed = true;
    }
    if (removed) update();
    return removed;
}

void GlVolumeView::setVolumeData(VolumeData const& data) {
    if (replaceVolumes(data)) fitToData();
    update();
}

bool GlVolumeView::replaceVolumes(VolumeData const& data) {
    std::vector<std::unique_ptr<GlVolumeRenderer>> renderers;
    bool changed = data.size() != m_renderers.size();
    m_volumeData.clear();
    m_volumeItems.clear();
    for (auto const& entry : data) {
        // The renderer only reads the set; it takes a mutable pointer for its own drawing state.
        auto* image = const_cast<SharedImageSet*>(entry.first);
        if (!image) continue;
        auto kept = std::find_if(m_renderers.begin(), m_renderers.end(), [image](auto const& renderer) {
            return renderer && renderer->image() == image;
        });
        // Only the images decide whether the set changed; new display options for a known image
        // are stored without a refit.
        if (kept == m_renderers.end()) changed = true;
        renderers.push_back(kept != m_renderers.end() ? std::move(*kept)
                                                      : std::make_unique<GlVolumeRenderer>(image));
        m_volumeData.push_back(entry);
        m_volumeItems.push_back(image);
    }
    // Renderers that were not moved over are destroyed here.
    m_renderers = std::move(renderers);
    return changed;
}

std::vector<GlMesh const*> GlVolumeView::meshDrawables() const {
    std::vector<GlMesh const*> drawables;
    // The pointers stay owned by the view and last only until its meshes are replaced.
    for (auto const& drawable : m_meshes) drawables.push_back(drawable.get());
    return drawables;
}

Geometry::AlignedBox GlVolumeView::dataBounds() const {
    Geometry::AlignedBox box = objectBounds();
    for (auto const& renderer : m_renderers) box.extend(renderer->bounds());
    for (auto const& drawable : m_meshes) box.extend(drawable->bounds());
    return box;
}

void GlVolumeView::fitToData() {
    Geometry::AlignedBox const box = dataBounds();
    if (box.isEmpty()) return;
    // Radius of the sphere around the box; the lower limit keeps a single point from giving a zero
    // distance.
    m_sceneRadius = std::max(0.5 * box.extent().norm(), 1e-3);
    double const halfAngle = 0.5 * kFieldOfViewDegrees * kPi / 180.0;
    // Seen from the front (looking along +y of the world, head up along +z) as scanners show it.
    Eigen::Matrix3d front;
    // The columns are the camera's axes in the world: x to +x, y to +z and z to -y, which puts the
    // camera on the -y side.
    front << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    // A sphere of radius r touches the view cone when its centre is r / sin(half angle) away; the
    // factor adds a 10% margin. For r = 100 that is 110 / sin(15°), about 425.
    setCamera(box.center(), 1.1 * m_sceneRadius / std::sin(halfAngle), Eigen::Quaterniond(front));
}

std::optional<Eigen::Vector3d> GlVolumeView::castRay(Eigen::Vector2d const& windowPosition) const {
    GL::ViewState const state = viewState();
    bool nearOk = false, farOk = false;
    Eigen::Vector3d const from =
        state.unproject(Eigen::Vector3d(windowPosition.x(), windowPosition.y(), 0.0), &nearOk);
    Eigen::Vector3d const to =
        state.unproject(Eigen::Vector3d(windowPosition.x(), windowPosition.y(), 1.0), &farOk);
    if (!nearOk || !farOk) return std::nullopt;
    std::optional<double> nearest;
    for (auto const& renderer : m_renderers) {
        SharedImageSet* image = renderer->image();
        if (!image) continue;
        // Label 0 means unlabelled, so any label from 1 up is a hit; other images count from the
        // middle of their display window.
        double const threshold =
            image->modality() == Data::LABEL ? 1.0 : ImageDrawProgram::displayOptions(*image).level();
        // The parameters of different images can be compared because they all refer to the same
        // segment.
        if (auto hit = firstHit(*image, threshold, from, to); hit && (!nearest || *hit < *nearest))
            nearest = hit;
    }
    if (!nearest) return std::nullopt;
    return from + *nearest * (to - from);
}

std::optional<Eigen::Vector3d> GlVolumeView::firstHitpointLocation(Eigen::Vector2i const& pixel,
                                                                   int pixelRadius) const {
    // Window coordinates of pixel centres.
    Eigen::Vector2d const center(viewport()[0] + pixel.x() + 0.5, viewport()[1] + pixel.y() + 0.5);
    // This is the point on the near plane under the centre pixel, the reference for comparing hits
    // within a ring.
    Eigen::Vector3d const eye = viewState().unproject(Eigen::Vector3d(center.x(), center.y(), 0.0));
    for (int ring = 0; ring <= std::max(0, pixelRadius); ++ring) {
        std::optional<Eigen::Vector3d> best;
        for (int dy = -ring; dy <= ring; ++dy) {
            for (int dx = -ring; dx <= ring; ++dx) {
                // Visits only the border of the square, since the inside belongs to earlier rings:
                // 1 pixel for ring 0, 8 for ring 1, 16 for ring 2. A hit in a smaller ring wins
                // even if a larger one would hold a point nearer to the camera.
                if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                auto hit = castRay(center + Eigen::Vector2d(dx, dy));
                if (hit && (!best || (*hit - eye).squaredNorm() < (*best - eye).squaredNorm())) best = hit;
            }
        }
        if (best) return best;
    }
    return std::nullopt;
}

bool GlVolumeView::handleNavigation(GUI::InputEvent const& event) {
    auto const mouse = event.asMouseEvent();
    if (!mouse) return false;
    switch (mouse->kind) {
        case GUI::InputEvent::Wheel:
            if (mouse->angleDelta.y() == 0.0) return false;
            // One notch forward scales the distance by 0.9, two by 0.81, and one back divides it
            // by 0.9; fractions of a notch zoom smoothly.
            setCamera(m_target, m_distance * std::pow(kZoomPerNotch, mouse->angleDelta.y() / kWheelNotch),
                      m_rotation);
            return true;
        case GUI::InputEvent::Press:
            if (mouse->button != GUI::InputEvent::LeftButton) return false;
            m_dragStart = mouse->position;
            return true;
        case GUI::InputEvent::Move: {
            // Turns only for a drag whose press arrived here, not for one that an object consumed.
            if (!m_dragStart || !(mouse->buttons & GUI::InputEvent::LeftButton)) return false;
            Eigen::Vector2d const delta = mouse->position - *m_dragStart;
            // Each move turns by its own small step, so the start follows the mouse.
            m_dragStart = mouse->position;
            double const degrees = kDegreesPerPixel * delta.norm();
            if (degrees == 0.0) return true;
            // Turn about the camera-space axis perpendicular to the drag, so the scene follows the mouse.
            Eigen::Vector3d const axis =
                m_rotation * Eigen::Vector3d(-delta.y(), delta.x(), 0.0).normalized();
            // The axis is in world space, so the new turn multiplies from the left. The camera
            // turns against the drag: 10 pixels to the right swing it 5 degrees to the left around
            // the target.
            setCamera(m_target, m_distance, Eigen::AngleAxisd(-degrees * kPi / 180.0, axis) * m_rotation);
            return true;
        }
        case GUI::InputEvent::Release:
            if (mouse->button != GUI::InputEvent::LeftButton || !m_dragStart) return false;
            m_dragStart.reset();
            return true;
        default:
            return false;
    }
}

void GlVolumeView::drawContent() {
    // Volumes come first because an image without `DisplayOptions3d` is blended at full opacity
    // and would cover meshes drawn before it.
    for (auto const& renderer : m_renderers) renderer->draw(*this);
    for (auto const& drawable : m_meshes) drawable->draw(*this);
}

}  // namespace Kalvenor
