/*
 * Converts points between world and window coordinates by way of normalised device coordinates (-1
 * to 1). `project` applies the combined matrix, divides by w and scales to the viewport;
 * `unproject` runs the same steps backwards with the inverse. The pixel increments build on these
 * two, or read the inverse directly for an affine camera.
 */
#include "host/gui/views/ViewState.h"

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>

namespace Kalvenor::GL {

namespace {
constexpr double kTiny = 1e-300;
}

// The empty viewport makes `project` and `unproject` fail until a real state is assigned.
ViewState::ViewState()
    : m_projection(Eigen::Matrix4d::Identity()),
      m_view(Eigen::Matrix4d::Identity()),
      m_viewport(0, 0, 0, 0) {}

ViewState::ViewState(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view,
                     Eigen::Vector4i const& viewport)
    : m_projection(projection), m_view(view), m_viewport(viewport) {}

Eigen::Vector3d ViewState::project(Eigen::Vector3d const& world, bool* ok) const {
    Eigen::Vector4d const clip = worldToNdcMatrix() * world.homogeneous();
    // Tests the magnitude of w, so a point with negative w still counts as valid.
    bool const valid = std::abs(clip.w()) > kTiny && width() > 0 && height() > 0;
    if (ok) *ok = valid;
    if (!valid) return Eigen::Vector3d::Zero();
    // With viewport (0, 0, 200, 100), the device point (0, 0, 0) lands at window (100, 50) with
    // depth 0.5.
    Eigen::Vector3d const ndc = clip.head<3>() / clip.w();
    return {x() + (ndc.x() + 1.0) * 0.5 * width(), y() + (ndc.y() + 1.0) * 0.5 * height(),
            (ndc.z() + 1.0) * 0.5};
}

Eigen::Vector3d ViewState::unproject(Eigen::Vector3d const& window, bool* ok) const {
    if (width() <= 0 || height() <= 0) {
        if (ok) *ok = false;
        return Eigen::Vector3d::Zero();
    }
    Eigen::Vector4d const ndc(2.0 * (window.x() - x()) / width() - 1.0,
                              2.0 * (window.y() - y()) / height() - 1.0, 2.0 * window.z() - 1.0, 1.0);
    Eigen::Vector4d const world = ndcToWorldMatrix() * ndc;
    // `allFinite` catches the infinities or NaNs that a singular camera matrix can produce.
    bool const valid = std::abs(world.w()) > kTiny && world.allFinite();
    if (ok) *ok = valid;
    if (!valid) return Eigen::Vector3d::Zero();
    return world.head<3>() / world.w();
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> ViewState::unprojectPixelIncrement(
    Eigen::Vector3d const& world) const {
    Eigen::Vector3d const window = project(world);
    Eigen::Vector3d const origin = unproject(window);
    return {unproject(window + Eigen::Vector3d::UnitX()) - origin,
            unproject(window + Eigen::Vector3d::UnitY()) - origin};
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> ViewState::unprojectPixelIncrementOrtho() const {
    if (width() <= 0 || height() <= 0) return {Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
    // Columns 0 and 1 are the world images of the device x and y axes. Translation cancels in a
    // difference and an affine w is constant, so no point or division is needed; at width 200 a
    // pixel is 0.01 of column 0.
    Eigen::Matrix4d const toWorld = ndcToWorldMatrix();
    // One pixel is 2 / size in normalised device coordinates.
    return {Eigen::Vector3d(toWorld.block<3, 1>(0, 0) * (2.0 / width())),
            Eigen::Vector3d(toWorld.block<3, 1>(0, 1) * (2.0 / height()))};
}

Eigen::Matrix4d ViewState::ndcToWorldMatrix() const {
    return worldToNdcMatrix().inverse();
}

}  // namespace Kalvenor::GL
