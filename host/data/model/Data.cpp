/*
 * Implements the common part of data items; only the world-to-item matrix is stored, and the other
 * direction is inverted on each call.
 */
#include "host/data/model/Data.h"

#include <Eigen/LU>

#include <fmt/format.h>

namespace Kalvenor {

Data::Data() = default;

Data::~Data() { deletedSignal.emitSignal(this); }

std::string Data::describe() const {
    return fmt::format("'{}' (kind {}, modality {})", m_name, kind(), m_modality);
}

Eigen::Matrix4d Data::matrixToWorld() const { return matrixFromWorld().inverse(); }

// Goes through the virtual setter, so a class overriding it also handles this direction.
void Data::setMatrixToWorld(Eigen::Matrix4d const& matrix) { setMatrixFromWorld(matrix.inverse()); }

void Data::copyDataFrom(Data const& other) {
    m_name = other.m_name;
    m_modality = other.m_modality;
    m_matrixFromWorld = other.m_matrixFromWorld;
    m_components.copyFrom(other.m_components);
}

}  // namespace Kalvenor
