#pragma once

#include <Eigen/Core>
#include <utility>

namespace Kalvenor::GL {

/// The camera of one view at one moment: projection and view matrices and the GL viewport. Pure
/// maths, usable without a GL context.
///
/// Window coordinates follow GL: x and y in pixels from the bottom-left corner of the window (the
/// viewport origin included), depth from 0 (near plane) to 1 (far plane).
class ViewState {
public:
    ViewState();
    /// `viewport`: x, y, width, height in pixels.
    ViewState(Eigen::Matrix4d const& projection, Eigen::Matrix4d const& view,
              Eigen::Vector4i const& viewport);

    Eigen::Matrix4d const& projectionMatrix() const { return m_projection; }
    Eigen::Matrix4d const& viewMatrix() const { return m_view; }
    Eigen::Vector4i const& viewport() const { return m_viewport; }
    int x() const { return m_viewport[0]; }
    int y() const { return m_viewport[1]; }
    int width() const { return m_viewport[2]; }
    int height() const { return m_viewport[3]; }

    /// World to window coordinates. `ok`, when given, is false when the point cannot be projected
    /// (it lies in the camera's plane, or the viewport is empty).
    Eigen::Vector3d project(Eigen::Vector3d const& world, bool* ok = nullptr) const;
    /// Window coordinates (with depth) to world; `ok` as for `project`.
    Eigen::Vector3d unproject(Eigen::Vector3d const& window, bool* ok = nullptr) const;

    /// The world vectors that one pixel step along the window's x and along its y covers at the
    /// depth of `world`.
    std::pair<Eigen::Vector3d, Eigen::Vector3d> unprojectPixelIncrement(Eigen::Vector3d const& world) const;
    /// The same for an affine (orthographic) camera, where the steps are equal everywhere.
    std::pair<Eigen::Vector3d, Eigen::Vector3d> unprojectPixelIncrementOrtho() const;

    /// (projection · view)⁻¹: normalised device coordinates to world.
    Eigen::Matrix4d ndcToWorldMatrix() const;
    Eigen::Matrix4d worldToNdcMatrix() const { return m_projection * m_view; }

private:
    Eigen::Matrix4d m_projection;
    Eigen::Matrix4d m_view;
    Eigen::Vector4i m_viewport;
};

}  // namespace Kalvenor::GL
