#pragma once

#include "host/core/signals/SignalImpl.h"
#include "host/data/component/DataComponentList.h"

#include <Eigen/Core>

#include <string>

namespace Kalvenor {

/// Base of every item of the data model (image sets, meshes, point sets, annotations, tensors).
///
/// Geometry: `matrix()` (= `matrixFromWorld()`) maps world coordinates (millimetres) to the item's own
/// frame; for images that is the centred image frame (`ImageDescriptor::pixelToImage`).
/// `matrixToWorld()` is its inverse.
class Data {
public:
    /// What an item is. Image sets compute theirs from their frames; 0 is only a filter value ("any").
    enum Kind : int {
        AnyKind = 0,
        Image2D = 1,          ///< one frame with one slice (also an empty image set)
        Volume = 2,           ///< one frame with more than one slice
        ImageSequence2D = 3,  ///< several 2D frames, or any tracked image set
        VolumeSequence = 4,   ///< several frames with more than one slice
        MeshKind = 5,
        PointSetKind = 6,
        AnnotationKind = 7,
        TensorKind = 12,
    };

    /// Where an image comes from; 0 is "not set" and, as a filter, "any".
    enum Modality : int {
        NoModality = 0,
        CT = 2,
        MR = 3,
        /// A 2D modality whose "topDown" flag turns the row order of its frames.
        TopDown2D = 4,
        /// The source volume of a dose computation, and its result.
        DoseSource = 6,
        LABEL = 8,
    };

    Data();
    Data(Data const&) = delete;
    Data& operator=(Data const&) = delete;
    /// Emits `deletedSignal` first; derived parts are already gone then, so slots may only use the
    /// pointer to recognise the item.
    virtual ~Data();

    virtual int kind() const = 0;

    int modality() const { return m_modality; }
    void setModality(int modality) { m_modality = modality; }
    std::string const& name() const { return m_name; }
    void setName(std::string name) { m_name = std::move(name); }
    /// One line for logs and tooltips.
    virtual std::string describe() const;

    Eigen::Matrix4d matrix() const { return matrixFromWorld(); }
    void setMatrix(Eigen::Matrix4d const& matrixFromWorld) { setMatrixFromWorld(matrixFromWorld); }
    virtual Eigen::Matrix4d matrixFromWorld() const { return m_matrixFromWorld; }
    virtual void setMatrixFromWorld(Eigen::Matrix4d const& matrix) { m_matrixFromWorld = matrix; }
    Eigen::Matrix4d matrixToWorld() const;
    void setMatrixToWorld(Eigen::Matrix4d const& matrix);

    DataComponentList& components() { return m_components; }
    DataComponentList const& components() const { return m_components; }

    /// Emitted when the item is destroyed.
    SignalImpl<false, Data const*> deletedSignal;

protected:
    /// Name, modality, matrix and copies of the components of `other`.
    void copyDataFrom(Data const& other);

private:
    std::string m_name;
    int m_modality = NoModality;
    Eigen::Matrix4d m_matrixFromWorld = Eigen::Matrix4d::Identity();
    DataComponentList m_components{this};
};

}  // namespace Kalvenor
