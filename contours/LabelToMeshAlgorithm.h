#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/core/properties/Parameter.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

class Mesh;
class MemImage;
class SharedImageSet;

/// Surface meshes of a 3D image set ("Seg.LabelToMesh").
///
/// Label-map mode (an unsigned 8-bit LABEL input): every label value present in the focused frame,
/// or only those listed in "Target Labels", becomes a mesh of its own, named after the label's
/// configured name or "Mesh <value>"; labels are meshed in parallel. Iso-surface mode (any image):
/// one mesh at "Iso-Value", given in original intensity units, named "<input name> Mesh".
///
/// Each mesh comes from `extractMesh`: the volume is padded by one empty voxel when the object
/// touches its border (so the surface closes), optionally box-smoothed, meshed by marching cubes,
/// placed in the world through the input's `matrixToWorld()` (centred image frame) and given vertex
/// normals. Marching cubes shares every vertex and never puts two at one point, so no vertices are
/// merged unless the pose is singular (it could then map two vertices onto one). In label-map mode
/// one pass over the frame finds the labels and their boxes, and each label is meshed from its box
/// of the frame without a copy (the same meshes as `extractMesh` of a copy holding 1 for the label),
/// smoothed ones too when there is no mask and one channel; smoothing then covers only the box grown
/// by the radius.
///
/// "Smoothing" is at most the longest side of the focused frame in voxels (a box wider than twice
/// the volume only weighs its border voxels more); the parameter declares that bound as its "max".
///
/// Before any mesh is made the run compares its need (`memoryNeed`) with the memory the process can
/// have, and is refused with a level-4 line saying both when it does not fit.
///
/// Status: 3 without input or focused frame (of the input or of the mask set); 2 for a mask that is
/// not an unsigned 8-bit image of the frame's size or a "Smoothing" above its bound (level-4 log
/// naming both), and for a run refused for want of memory; 1 when a mesh could not be made or label-map
/// mode does not fit the input; 1000 when the run was cancelled (no meshes then); 0 on success,
/// also when no label is present.
class LabelToMeshAlgorithm : public Algorithm {
public:
    /// The status of a cancelled run.
    static constexpr int kCanceled = 1000;

    /// Neither set is owned; both may be null (the mask means none). "Label Map Mode" starts on
    /// exactly for an unsigned 8-bit LABEL input; its default stays off.
    LabelToMeshAlgorithm(SharedImageSet const* image, SharedImageSet const* mask = nullptr);
    ~LabelToMeshAlgorithm() override;

    /// Exactly one item, an image set of the volume kind (any modality).
    static bool createCompatible(DataList const& data, Algorithm** algorithm);

    void compute() override;
    /// The meshes made, in label order; the algorithm holds none afterwards.
    OwningDataList takeOutput() override;

    /// Writes the parameters that apply: "Label Map Mode" only for label-map inputs, "Target
    /// Labels" only in label-map mode, "Iso-Value" and "Threshold Above Iso-Value" only outside it.
    void configuration(Properties* properties) const override;

    /// The largest "Smoothing" radius for a frame of `dimensions` voxels.
    static int largestSmoothing(Eigen::Vector3i const& dimensions);

    /// The most bytes a run on `frame` (the focused frame, `mask` null or of its size) holds at once
    /// with the current settings: every mesh, and the buffers of the meshes made at the same time
    /// (their copies, padding and smoothing of the volume or the label's box, and the surface's
    /// making). A mesh has a vertex on every edge between neighbouring voxels on either side of its
    /// surface, counted in one pass over the frame before anything is made (on the unsmoothed
    /// values: smoothing shortens the surface), and is taken to have two triangles a vertex, as
    /// closed surfaces of few holes have.
    MemoryBudget::Need memoryNeed(MemImage const& frame, TypedImage<unsigned char> const* mask) const;

    /// One mesh, in world coordinates, from a memory image posed like the input's focused frame
    /// (`isoValue` in stored units, `mask` of the image's size or null). Null when nothing could be
    /// meshed. Reads "Threshold Above Iso-Value", "Smoothing" and "closeHolesAtImageBoundaries".
    /// Safe to call on several threads at once.
    std::unique_ptr<Mesh> extractMesh(MemImage const* image, float isoValue,
                                      TypedImage<unsigned char> const* mask) const;

    /// The slots of the last run: one per label present in label-map mode (ascending; empty for
    /// labels not meshed), the one mesh in iso-surface mode.
    std::vector<std::unique_ptr<Mesh>> const& meshes() const { return m_meshes; }

    Parameter<bool> labelMapMode{"Label Map Mode", false, this};
    Parameter<std::vector<unsigned char>> targetLabels{"Target Labels", {}, this};
    Parameter<bool> thresholdAboveIsoValue{"Threshold Above Iso-Value", true, this};
    /// In original intensity units (stored / scale - shift).
    Parameter<double> isoValue{"Iso-Value", 0.5, this};
    /// Box-smoothing radius in voxels; 0 or less: none.
    Parameter<int> smoothing{"Smoothing", 0, this};
    Parameter<bool> closeHolesAtImageBoundaries{"closeHolesAtImageBoundaries", true, this};

private:
    bool inputIsLabelMap() const;
    void computeIsoSurface(MemImage const& frame, TypedImage<unsigned char> const* mask);
    void computeLabelMeshes(MemImage const& frame, TypedImage<unsigned char> const* mask);
    /// The mesh of `label` as `extractMesh` makes it from the binary copy of `labels` (1 for the
    /// label), without the copy: marching cubes runs only over the label's box, `first` to `last`
    /// (empty when `last` < `first`). Only for thresholding above the iso value and no smoothing.
    std::unique_ptr<Mesh> labelMesh(TypedImage<unsigned char> const& labels, unsigned char label,
                                    Eigen::Vector3i const& first, Eigen::Vector3i const& last,
                                    TypedImage<unsigned char> const* mask) const;
    /// The smoothed mesh `extractMesh` makes of an unmasked one-channel byte image whose zeros lie
    /// outside the surface (`isoValue` at least 0.001, thresholding above it), made from the box of its
    /// non-zero voxels only: that box grown by the smoothing radius and one voxel more holds every
    /// non-zero smoothed value, and the running sums of the box filter over the zeros around it are
    /// exactly 0 as they are over the whole volume. `done` is false when the image does not qualify.
    std::unique_ptr<Mesh> smoothedMeshFromBox(MemImage const& image, float isoValue, int radius,
                                              bool& done) const;
    /// The smoothed mesh, at `isoValue` (at least 0.001, thresholding above it), of the one-channel
    /// volume whose voxels hold `toValue` of channel 0 of `bytes`, every voxel outside the box `first`
    /// to `last` mapping to 0 (null when the box is empty). Only the box grown by the radius and one
    /// voxel more is smoothed and meshed; the result is that of the whole volume.
    std::unique_ptr<Mesh> smoothedBoxMesh(TypedImage<unsigned char> const& bytes,
                                          Eigen::Vector3i const& first, Eigen::Vector3i const& last,
                                          float isoValue, int radius,
                                          std::function<float(unsigned char)> const& toValue) const;
    /// Moves marching-cubes output of an image of `size` voxels of `spacing` into the world and gives
    /// it vertex normals.
    std::unique_ptr<Mesh> placeInWorld(std::unique_ptr<Mesh> mesh, Eigen::Vector3i const& size,
                                       Eigen::Vector3d const& spacing) const;

    SharedImageSet const* m_image;
    SharedImageSet const* m_mask;
    std::vector<std::unique_ptr<Mesh>> m_meshes;
};

}  // namespace Kalvenor
