/*
 * Turns a surface mesh into a voxel mask by casting one ray along x per (y, z) row. compute
 * settles the grid first, brings the vertices into that grid's pixel coordinates, then lets
 * collectCrossings file each face's hit under its row. Only after all faces are filed are the rows
 * sorted and filled by parity, since a row's hits come from faces in arbitrary order. Failures set
 * a status and leave through a shared lambda; a finished map waits in m_output until takeOutput
 * moves it out.
 */
#include "host/imageproc/MeshToLabelMapAlgorithm.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"
#include "host/data/geometry/AlignedBox.h"
#include "host/data/geometry/Mesh.h"
#include "host/data/image/SharedImage.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "MeshToLabelMap";

/// Where the ray of row (y, z) meets each triangle, as x positions per row. The ray is shifted by
/// a tiny irrational-looking offset so that it never runs exactly through a vertex or an edge of a
/// mesh lying on the voxel grid; crossings are then counted once per face.
void collectCrossings(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector3i> const& faces,
                      Eigen::Vector3i const& size, std::vector<std::vector<double>>& rows) {
    // The row ranges below use the same shift as the ray. A face from y = 2 to y = 5 gives ceil(2
    // - dy) = 2 and floor(5 - dy) = 4, so a neighbour starting at y = 5 takes row 5 and no row is
    // counted twice.
    double const dy = 1.3e-6, dz = 0.7e-6;
    for (Eigen::Vector3i const& face : faces) {
        Eigen::Vector3d const& a = points[std::size_t(face[0])];
        Eigen::Vector3d const& b = points[std::size_t(face[1])];
        Eigen::Vector3d const& c = points[std::size_t(face[2])];
        double const yMin = std::min({a.y(), b.y(), c.y()}), yMax = std::max({a.y(), b.y(), c.y()});
        double const zMin = std::min({a.z(), b.z(), c.z()}), zMax = std::max({a.z(), b.z(), c.z()});
        // Converting NaN or infinity to int is undefined, so such a face is dropped before the
        // bounds are computed.
        if (!std::isfinite(yMin + yMax + zMin + zMax)) continue;
        int const y0 = std::max(0, int(std::ceil(yMin - dy))),
                  y1 = std::min(size.y() - 1, int(std::floor(yMax - dy)));
        int const z0 = std::max(0, int(std::ceil(zMin - dz))),
                  z1 = std::min(size.z() - 1, int(std::floor(zMax - dz)));
        // Edge functions of the triangle projected onto the (y, z) plane.
        double const area = (b.y() - a.y()) * (c.z() - a.z()) - (c.y() - a.y()) * (b.z() - a.z());
        // A face seen edge-on by the ray has no projected area. It would divide by zero below, and
        // the faces around it supply the crossings.
        if (area == 0.0) continue;
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y) {
                double const py = y + dy, pz = z + dz;
                // Barycentric weights of the ray in the projected triangle. Dividing by the signed
                // area cancels the winding, so faces of either orientation give weights of 0 or
                // more inside, and the same weights then interpolate x.
                double const wa = ((b.y() - py) * (c.z() - pz) - (c.y() - py) * (b.z() - pz)) / area;
                double const wb = ((c.y() - py) * (a.z() - pz) - (a.y() - py) * (c.z() - pz)) / area;
                double const wc = 1.0 - wa - wb;
                if (wa < 0.0 || wb < 0.0 || wc < 0.0) continue;
                // Rows are numbered z * height + y, the order in which compute walks the lines of
                // the label image.
                rows[std::size_t(z) * std::size_t(size.y()) + std::size_t(y)].push_back(
                    wa * a.x() + wb * b.x() + wc * c.x());
            }
    }
}

}  // namespace

// Both pointers are kept as they are and dereferenced in compute, so mesh and reference must still
// exist when it runs.
MeshToLabelMapAlgorithm::MeshToLabelMapAlgorithm(Mesh const* mesh, SharedImageSet const* reference)
    : m_mesh(mesh), m_reference(reference) {}

MeshToLabelMapAlgorithm::~MeshToLabelMapAlgorithm() = default;

void MeshToLabelMapAlgorithm::compute() {
    AlgorithmRunRecorder::report("MeshToLabelMapAlgorithm",
                                 Properties{{"inside", m_inside}, {"outside", m_outside}});
    // Cleared ahead of the checks, so a rejected run doesn't leave the previous map to be taken.
    m_output.reset();
    auto fail = [this](int status, std::string const& message) {
        KALVENOR_LOG(Log::Error, kCategory, message);
        setStatus(status);
    };
    if (!m_mesh || m_mesh->numberOfFaces() == 0) return fail(3, "No mesh with faces to fill");
    // This range makes the later cast to unsigned char exact.
    if (m_inside < 0 || m_inside > 255 || m_outside < 0 || m_outside > 255)
        return fail(2, "Inside and outside values must lie in 0..255");

    // The grid: the reference's focused frame, or the mesh's world box on the out spacing.
    ImageDescriptor descriptor(UnsignedByte, 1, 1, 1, 1);
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    SharedImage const* reference = m_reference ? m_reference->get(-1) : nullptr;
    if (reference) {
        descriptor = ImageDescriptor(UnsignedByte, reference->descriptor().dimensions(), 1);
        descriptor.setSpacing(reference->descriptor().spacing, reference->descriptor().isMetric);
        matrix = reference->matrix();
    } else {
        // Written as a negated comparison so that NaN is refused too; infinity needs the second
        // test.
        if (!(m_spacing > 0.0) || !std::isfinite(m_spacing))
            return fail(2, "The out spacing must be positive");
        Geometry::AlignedBox const box = m_mesh->bounds();
        if (box.isEmpty()) return fail(3, "The mesh has no finite vertices");
        int const margin = std::max(m_margin, 0);
        Eigen::Vector3d const extent = (box.max() - box.min()) / m_spacing;
        // Kept as doubles until the total is checked, because the int product could overflow. The
        // 1e-9 absorbs rounding: an extent of 3.0000000001 voxels gives 3, not 4, and a margin of
        // 2 makes it 7. A flat mesh still gets one voxel across.
        double counts[3];
        // Whole voxels cover the box, so that faces on whole multiples of the spacing fall between
        // voxel centres rather than on them.
        for (int i = 0; i < 3; ++i) counts[i] = std::max(1.0, std::ceil(extent[i] - 1e-9)) + 2.0 * margin;
        // The negated form also refuses a NaN or infinite product, before the counts are narrowed
        // to int.
        if (!(counts[0] * counts[1] * counts[2] <= double(std::numeric_limits<int>::max())))
            return fail(2, "The label map would have too many voxels");
        descriptor = ImageDescriptor(UnsignedByte, int(counts[0]), int(counts[1]), int(counts[2]), 1);
        descriptor.setSpacing(Eigen::Vector3d::Constant(m_spacing), true);
        // Image coordinates are centred on the grid: the grid's centre sits at the box's centre.
        matrix.block<3, 1>(0, 3) = -(box.min() + box.max()) / 2.0;
    }

    try {
        auto labels = std::make_shared<TypedImage<unsigned char>>(descriptor);
        SharedImage frame(labels);
        frame.setMatrix(matrix);
        Eigen::Vector3i const size = descriptor.dimensions();
        // Vertices go from mesh to world to pixel coordinates, so a crossing's x can be compared
        // directly with a voxel index.
        Eigen::Matrix4d const toWorld = m_mesh->matrixToWorld();
        std::vector<Eigen::Vector3d> points;
        points.reserve(m_mesh->vertices().size());
        for (Eigen::Vector3d const& vertex : m_mesh->vertices())
            points.push_back(frame.worldToPixel((toWorld * vertex.homogeneous()).hnormalized()));

        std::vector<std::vector<double>> rows(std::size_t(size.y()) * std::size_t(size.z()));
        collectCrossings(points, m_mesh->faces(), size, rows);
        unsigned char* values = labels->pointer();
        // Widened to 64 bits before multiplying, since a reference grid hasn't passed the voxel
        // limit above. Threads need no lock: each row owns its crossing list and its line of the
        // image.
        int const team = Threading::ParallelTeam::size(size.cast<std::int64_t>().prod());
#pragma omp parallel for schedule(dynamic, 16) num_threads(team)
        for (int row = 0; row < int(rows.size()); ++row) {
            std::vector<double>& crossings = rows[std::size_t(row)];
            // The sweep below only moves forward through the list, so it needs ascending
            // crossings.
            std::sort(crossings.begin(), crossings.end());
            unsigned char* line = values + std::size_t(row) * std::size_t(size.x());
            // Counts the crossings left of the voxel centre. With crossings at 1.5 and 4.2, x = 0
            // and 1 have passed none and are outside, 2 to 4 have passed one and are inside, and
            // from 5 on two are passed and it is outside again.
            std::size_t passed = 0;
            for (int x = 0; x < size.x(); ++x) {
                while (passed < crossings.size() && crossings[passed] < x) ++passed;
                line[x] = (unsigned char)(passed % 2 ? m_inside : m_outside);
            }
        }
        m_output = std::make_unique<SharedImageSet>(std::shared_ptr<Image>(labels));
        m_output->setMatrix(matrix);
        m_output->setModality(Data::LABEL);
        m_output->setName(m_mesh->name().empty() ? "Label Map" : m_mesh->name());
    } catch (std::bad_alloc const&) {
        return fail(1, "Not enough memory for the label map");
    }
    setStatus(0);
}

OwningDataList MeshToLabelMapAlgorithm::takeOutput() {
    OwningDataList output;
    if (m_output) output.add(std::move(m_output));
    return output;
}

}  // namespace Kalvenor
