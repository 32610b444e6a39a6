#pragma once

#include <Eigen/Geometry>
#include <memory>
#include <optional>
#include <vector>

#include "host/gui/views/GlView.h"

namespace Kalvenor {

class DisplayOptions3d;
class GlMesh;
class GlVolumeRenderer;
class Mesh;
class SharedImageSet;

/// A 3D view: a perspective camera orbiting the visible data, which it draws as maximum intensity
/// projections (`GlVolumeRenderer`), label maps in their label colours over them, and lit surfaces
/// (meshes, `GlMesh`), then its objects. Dragging with the left button turns the camera, the wheel
/// moves it closer or farther.
class GlVolumeView : public GlView {
public:
    GlVolumeView();
    ~GlVolumeView() override;

    Eigen::Matrix4d projectionMatrix() const override;
    Eigen::Matrix4d viewMatrix() const override;

    /// Draws the image sets among the data, label maps (modality LABEL) after the other images, and
    /// the meshes; the camera is refitted when the set of drawn items changes.
    void setVisibleData(DataList const& data) override;
    /// The image sets drawn as volumes, in drawing order, each with its `DisplayOptions3d` (null when
    /// it has none).
    using VolumeData = std::vector<std::pair<SharedImageSet const*, DisplayOptions3d const*>>;
    VolumeData volumeData() const;
    /// Draws exactly these image sets as volumes (renderers of sets already drawn are kept); the
    /// camera is refitted when the set of drawn images changes. The sets must stay alive while they
    /// are listed. `setVisibleData` replaces the list.
    void setVolumeData(VolumeData const& data);
    /// Stops drawing the image set at this address, without reading it (it may be in its
    /// destruction); true when it was drawn.
    bool removeVolumeData(Data const* image);

    /// Points the camera at the centre of the data and objects from a distance that shows them all.
    void fitToData();

    /// The drawables of the visible meshes, in data order.
    std::vector<GlMesh const*> meshDrawables() const;

    /// Where the ray through a viewport pixel (relative to the viewport origin) first reaches a
    /// shown value at or above the middle of its display window (any label above 0 in label maps).
    /// When the pixel's own ray hits nothing, the rays of the pixels up to `pixelRadius` away are
    /// tried, ring by ring, and the hit nearest to the camera on the first ring with one is taken.
    /// Nothing when no ray hits.
    std::optional<Eigen::Vector3d> firstHitpointLocation(Eigen::Vector2i const& pixel, int pixelRadius) const;

    /// The camera: the point it turns around, its distance, and its orientation (camera to world).
    Eigen::Vector3d const& target() const { return m_target; }
    double distance() const { return m_distance; }
    Eigen::Quaterniond const& rotation() const { return m_rotation; }
    void setCamera(Eigen::Vector3d const& target, double distance, Eigen::Quaterniond const& rotation);

    bool handleNavigation(GUI::InputEvent const& event) override;

protected:
    void drawContent() override;

private:
    Geometry::AlignedBox dataBounds() const;
    std::optional<Eigen::Vector3d> castRay(Eigen::Vector2d const& windowPosition) const;
    /// Replaces the volume renderers by those of `data`; true when the drawn set changed.
    bool replaceVolumes(VolumeData const& data);

    std::vector<std::unique_ptr<GlVolumeRenderer>> m_renderers;
    /// The list the renderers were made for (read without touching the sets).
    VolumeData m_volumeData;
    /// The same sets as data items, taken while they were alive (index-aligned with the renderers).
    std::vector<Data const*> m_volumeItems;
    /// One drawable per visible mesh, borrowing it (the data model owns it).
    std::vector<std::unique_ptr<GlMesh>> m_meshes;
    Eigen::Vector3d m_target = Eigen::Vector3d::Zero();
    double m_distance = 100.0;
    double m_sceneRadius = 50.0;
    Eigen::Quaterniond m_rotation = Eigen::Quaterniond::Identity();
    std::optional<Eigen::Vector2d> m_dragStart;
};

}  // namespace Kalvenor
