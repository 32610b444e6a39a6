#include "host/imageproc/MarchingCubes.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/RegionFailure.h"
#include "host/data/geometry/Mesh.h"

namespace Kalvenor::MarchingCubes {

namespace {

constexpr char const* kCategory = "ImageProcessing";
/// Least distance of a vertex from either end of its edge, as a fraction of the edge: far above the
/// rounding of world coordinates in double precision, far below what can be seen.
constexpr double kEdgeMargin = 1e-3;

// Cube corners are numbered by their offsets: corner = dx + 2 dy + 4 dz. Cube edges: 0-3 along x
// from corner (0, dy, dz), e = dy + 2 dz; 4-7 along y from (dx, 0, dz), e = 4 + dx + 2 dz; 8-11
// along z from (dx, dy, 0), e = 8 + dx + 2 dy.

int edgeBetween(int a, int b) {
    int const common = a & b;
    switch (a ^ b) {
        case 1:
            return ((common >> 1) & 1) + 2 * ((common >> 2) & 1);
        case 2:
            return 4 + (common & 1) + 2 * ((common >> 2) & 1);
        default:
            return 8 + (common & 1) + 2 * ((common >> 1) & 1);
    }
}

/// Triangles of every corner case. A triangle corner is a cube edge (0-11) or the centre of one of
/// the case's loops (12 + loop), a vertex private to the cell.
struct CaseEntry {
    std::uint8_t triangleCount = 0;
    std::array<std::array<std::uint8_t, 3>, 12> triangles{};
    std::uint8_t centreCount = 0;
    std::array<std::uint16_t, 4> centreLoops{};  ///< the cube edges of each centred loop, as bits
};
using CaseTable = std::array<CaseEntry, 256>;

/// Builds the triangles of each case from the contour on the cube's faces: on every face, walked
/// counter-clockwise seen from outside the cube, a segment runs from each crossing into the inside
/// to the next crossing out of it, which on a face with diagonal inside corners keeps those corners
/// apart. Segments chain into loops around the cube; each loop becomes a fan of triangles, which
/// turn counter-clockwise seen from the outside of the object. A fan's inner edges must not join
/// two crossings of one face (the cell across that face could use the same pair, and the edge
/// would belong to four triangles): a loop whose every fan would do so is fanned around its centre.
CaseTable buildCaseTable() {
    std::array<std::array<bool, 12>, 12> sameFace{};
    CaseTable table;
    for (int corners = 0; corners < 256; ++corners) {
        std::array<int, 12> next;
        next.fill(-1);
        for (int axis = 0; axis < 3; ++axis) {
            int const u = (axis + 1) % 3, v = (axis + 2) % 3;
            for (int side = 0; side < 2; ++side) {
                static constexpr int kOutward[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
                static constexpr int kInward[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
                auto const& order = side == 1 ? kOutward : kInward;
                std::array<int, 4> face;
                for (int k = 0; k < 4; ++k)
                    face[k] = (side << axis) | (order[k][0] << u) | (order[k][1] << v);
                struct Crossing {
                    int edge;
                    bool entering;
                };
                std::vector<Crossing> crossings;
                for (int k = 0; k < 4; ++k) {
                    int const edge = edgeBetween(face[k], face[(k + 1) % 4]);
                    for (int l = 0; l < 4; ++l)
                        sameFace[edge][edgeBetween(face[l], face[(l + 1) % 4])] = true;
                    bool const here = (corners >> face[k]) & 1, there = (corners >> face[(k + 1) % 4]) & 1;
                    if (here != there) crossings.push_back({edge, there});
                }
                for (std::size_t i = 0; i < crossings.size(); ++i) {
                    if (!crossings[i].entering) continue;
                    for (std::size_t j = 1; j < crossings.size(); ++j) {
                        Crossing const& leave = crossings[(i + j) % crossings.size()];
                        if (leave.entering) continue;
                        next[std::size_t(crossings[i].edge)] = leave.edge;
                        break;
                    }
                }
            }
        }
        CaseEntry& entry = table[std::size_t(corners)];
        auto addTriangle = [&](int a, int b, int c) {
            entry.triangles[entry.triangleCount++] = {std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)};
        };
        std::array<bool, 12> used{};
        for (int start = 0; start < 12; ++start) {
            if (next[std::size_t(start)] < 0 || used[std::size_t(start)]) continue;
            std::vector<int> loop;
            for (int e = start; !used[std::size_t(e)]; e = next[std::size_t(e)]) {
                used[std::size_t(e)] = true;
                loop.push_back(e);
            }
            std::size_t const n = loop.size();
            int apex = -1;
            for (std::size_t a = 0; a < n && apex < 0; ++a) {
                bool clean = true;
                for (std::size_t i = 2; i + 1 < n; ++i)
                    clean = clean && !sameFace[std::size_t(loop[a])][std::size_t(loop[(a + i) % n])];
                if (clean) apex = int(a);
            }
            if (apex >= 0) {
                for (std::size_t i = 1; i + 1 < n; ++i)
                    addTriangle(loop[std::size_t(apex)], loop[(std::size_t(apex) + i) % n],
                                loop[(std::size_t(apex) + i + 1) % n]);
                continue;
            }
            int const centre = 12 + entry.centreCount;
            std::uint16_t bits = 0;
            for (int e : loop) bits = std::uint16_t(bits | (1u << e));
            entry.centreLoops[entry.centreCount++] = bits;
            for (std::size_t i = 0; i < n; ++i) addTriangle(centre, loop[i], loop[(i + 1) % n]);
        }
    }
    return table;
}

CaseTable const& caseTable() {
    static CaseTable const table = buildCaseTable();
    return table;
}

/// The inside states of one row of voxels: the state of its first voxel and, in increasing order,
/// every x whose voxel differs from voxel x - 1.
struct Row {
    int const* flips = nullptr;
    int count = 0;
    bool start = false;

    int flip(int i, int width) const { return i < count ? flips[i] : width; }
};

/// Calls `fn(x)` for every x at which rows `a` and `b` (of `width` voxels) differ, in order.
template <typename Fn>
void forDiffering(Row const& a, Row const& b, int width, Fn&& fn) {
    bool stateA = a.start, stateB = b.start;
    int ia = 0, ib = 0, x = 0;
    while (true) {
        int const pa = a.flip(ia, width), pb = b.flip(ib, width);
        int const p = std::min(pa, pb);
        if (stateA != stateB)
            for (int k = x; k < p; ++k) fn(k);
        if (p >= width) return;
        if (pa == p) stateA = !stateA, ++ia;
        if (pb == p) stateB = !stateB, ++ib;
        x = p;
    }
}

/// Appends to `flips` every x in 1 .. width - 1 where `in(x)` differs from `in(x - 1)`; returns
/// `in(0)`.
template <typename In>
bool rowFlips(int width, In const& in, std::vector<int>& flips) {
    bool previous = in(0);
    bool const start = previous;
    for (int x = 1; x < width; ++x)
        if (bool const current = in(x); current != previous) {
            flips.push_back(x);
            previous = current;
        }
    return start;
}

template <typename T>
class Volume {
public:
    Volume(TypedImage<T> const& image, float iso, bool above, TypedImage<unsigned char> const* mask,
           Eigen::Vector3i const& maskOffset, Eigen::Vector3i const& firstIndex)
        : m_values(image.pointer()),
          m_size(image.dimensions()),
          m_channels(std::size_t(image.channels())),
          m_spacing(image.spacing()),
          m_iso(iso),
          m_above(above),
          m_mask(mask ? mask->pointer() : nullptr),
          m_maskSize(mask ? mask->dimensions() : Eigen::Vector3i::Zero()),
          m_maskChannels(mask ? std::size_t(mask->channels()) : 1),
          m_maskOffset(maskOffset),
          m_firstIndex(firstIndex) {}

    Eigen::Vector3i const& size() const { return m_size; }

    double value(int x, int y, int z) const { return double(m_values[index(x, y, z) * m_channels]); }

    bool inside(int x, int y, int z) const {
        double const v = value(x, y, z);
        bool const in = m_above ? v > double(m_iso) : v < double(m_iso);
        if (!in || !m_mask) return in;
        int const mx = x - m_maskOffset.x(), my = y - m_maskOffset.y(), mz = z - m_maskOffset.z();
        if (mx < 0 || my < 0 || mz < 0 || mx >= m_maskSize.x() || my >= m_maskSize.y() ||
            mz >= m_maskSize.z())
            return false;
        std::size_t const m =
            (std::size_t(mz) * std::size_t(m_maskSize.y()) + std::size_t(my)) * std::size_t(m_maskSize.x()) +
            std::size_t(mx);
        return m_mask[m * m_maskChannels] != 0;
    }

    /// Appends to `flips` every x of row (y, z) whose voxel differs from voxel x - 1; returns the
    /// state of the row's first voxel.
    bool scanRow(int y, int z, std::vector<int>& flips) const {
        if (m_mask)
            return rowFlips(
                m_size.x(), [&](int x) { return inside(x, y, z); }, flips);
        T const* values = m_values + index(0, y, z) * m_channels;
        return m_above ? scanValues<true>(values, flips) : scanValues<false>(values, flips);
    }

    /// The surface point on the edge from voxel p along `axis` to the next voxel.
    Eigen::Vector3d crossing(int x, int y, int z, int axis) const {
        Eigen::Vector3i p(x, y, z), q(x, y, z);
        q[axis] += 1;
        double const a = value(p.x(), p.y(), p.z()), b = value(q.x(), q.y(), q.z());
        double t = (double(m_iso) - a) / (b - a);
        // A masked voxel, a NaN or equal values do not bracket the iso value: take the middle.
        if (!(t >= 0.0 && t <= 1.0)) t = 0.5;
        // A voxel whose value equals the iso value would put the crossings of all its edges onto its
        // centre, where the surfaces of its neighbours meet; kept strictly inside their edges, the
        // vertices stay apart, so no merge of coincident vertices can pinch the surface there.
        t = std::clamp(t, kEdgeMargin, 1.0 - kEdgeMargin);
        Eigen::Vector3d position = (p + m_firstIndex).cast<double>();
        position[axis] += t;
        return position.cwiseProduct(m_spacing);
    }

private:
    /// `scanRow` over the values of one row, without a mask.
    template <bool kAbove>
    bool scanValues(T const* values, std::vector<int>& flips) const {
        double const iso = double(m_iso);
        std::size_t const channels = m_channels;
        auto in = [&](int x) {
            double const v = double(values[std::size_t(x) * channels]);
            return kAbove ? v > iso : v < iso;
        };
        return rowFlips(m_size.x(), in, flips);
    }

    std::size_t index(int x, int y, int z) const {
        return (std::size_t(z) * std::size_t(m_size.y()) + std::size_t(y)) * std::size_t(m_size.x()) +
               std::size_t(x);
    }

    T const* m_values;
    Eigen::Vector3i m_size;
    std::size_t m_channels;
    Eigen::Vector3d m_spacing;
    float m_iso;
    bool m_above;
    unsigned char const* m_mask;
    Eigen::Vector3i m_maskSize;
    std::size_t m_maskChannels;
    Eigen::Vector3i m_maskOffset;
    Eigen::Vector3i m_firstIndex;
};

/// The voxels of one label in a box of a label map: a voxel is inside when channel 0 holds the label
/// and the mask, where given, is not 0 there; box voxels beyond the label map are outside. Vertices
/// lie where `Volume` puts them for the binary map (1 inside, 0 outside) at iso value 0.5, which is
/// always the middle of the edge, at the voxel's label map index plus `shift`, times the spacing.
class LabelVolume {
public:
    LabelVolume(TypedImage<unsigned char> const& labels, unsigned char label, Eigen::Vector3i const& first,
                Eigen::Vector3i const& size, Eigen::Vector3i const& shift,
                TypedImage<unsigned char> const* mask)
        : m_values(labels.pointer()),
          m_imageSize(labels.dimensions()),
          m_channels(std::size_t(labels.channels())),
          m_spacing(labels.spacing()),
          m_label(label),
          m_first(first),
          m_size(size),
          m_shift(shift),
          m_mask(mask ? mask->pointer() : nullptr),
          m_maskChannels(mask ? std::size_t(mask->channels()) : 1) {}

    Eigen::Vector3i const& size() const { return m_size; }

    bool scanRow(int y, int z, std::vector<int>& flips) const {
        int const gy = y + m_first.y(), gz = z + m_first.z();
        // A row beyond the label map is outside all along.
        if (gy < 0 || gz < 0 || gy >= m_imageSize.y() || gz >= m_imageSize.z()) return false;
        std::size_t const rowStart =
            (std::size_t(gz) * std::size_t(m_imageSize.y()) + std::size_t(gy)) * std::size_t(m_imageSize.x());
        auto in = [&](int x) {
            int const gx = x + m_first.x();
            if (gx < 0 || gx >= m_imageSize.x()) return false;
            std::size_t const index = rowStart + std::size_t(gx);
            return m_values[index * m_channels] == m_label &&
                   (!m_mask || m_mask[index * m_maskChannels] != 0);
        };
        return rowFlips(m_size.x(), in, flips);
    }

    Eigen::Vector3d crossing(int x, int y, int z, int axis) const {
        Eigen::Vector3d position = (Eigen::Vector3i(x, y, z) + m_first + m_shift).cast<double>();
        position[axis] += 0.5;
        return position.cwiseProduct(m_spacing);
    }

private:
    unsigned char const* m_values;
    Eigen::Vector3i m_imageSize;
    std::size_t m_channels;
    Eigen::Vector3d m_spacing;
    unsigned char m_label;
    Eigen::Vector3i m_first;
    Eigen::Vector3i m_size;
    Eigen::Vector3i m_shift;
    unsigned char const* m_mask;
    std::size_t m_maskChannels;
};

/// The voxels of a volume (`Volume` or `LabelVolume`).
template <typename V>
std::int64_t voxelsOf(V const& volume) {
    return volume.size().template cast<std::int64_t>().prod();
}

/// The inside states of every row of the volume, each summarised by its flips (see `Row`).
class RowStates {
public:
    template <typename V>
    explicit RowStates(V const& volume)
        : m_height(volume.size().y()),
          m_slices(std::size_t(volume.size().z())),
          m_begin(std::size_t(volume.size().y()) * std::size_t(volume.size().z())),
          m_count(m_begin.size()),
          m_start(m_begin.size()) {
        int const depth = volume.size().z();
        int const team = Threading::ParallelTeam::size(voxelsOf(volume));
        Threading::RegionFailure failure;
#pragma omp parallel for schedule(static) num_threads(team)
        for (int z = 0; z < depth; ++z) {
            failure.run([&] {
                std::vector<int>& flips = m_slices[std::size_t(z)];
                for (int y = 0; y < m_height; ++y) {
                    std::size_t const r = std::size_t(z) * std::size_t(m_height) + std::size_t(y);
                    m_begin[r] = int(flips.size());
                    m_start[r] = volume.scanRow(y, z, flips);
                    m_count[r] = int(flips.size()) - m_begin[r];
                }
            });
        }
        failure.rethrow();
    }

    /// The number of flips in the voxel slices [first, end).
    std::size_t flipCount(int first, int end) const {
        std::size_t total = 0;
        for (int z = first; z < end && z < int(m_slices.size()); ++z)
            total += m_slices[std::size_t(z)].size();
        return total;
    }

    Row row(int y, int z) const {
        std::size_t const r = std::size_t(z) * std::size_t(m_height) + std::size_t(y);
        return {m_slices[std::size_t(z)].data() + m_begin[r], m_count[r], m_start[r] != 0};
    }

private:
    int m_height;
    std::vector<std::vector<int>> m_slices;
    std::vector<int> m_begin;
    std::vector<int> m_count;
    std::vector<std::uint8_t> m_start;
};

/// Vertex numbers of the crossing edges of one voxel slice (x and y edges) or between two slices
/// (z edges), indexed y · width + x. Only entries of crossing edges are ever written or read, so
/// the buffers are left uninitialised.
struct SliceEdges {
    explicit SliceEdges(std::size_t size) : alongX(new int[size]), alongY(new int[size]) {}
    std::unique_ptr<int[]> alongX, alongY;
};

/// The surface of a block of cell slices, with vertex numbers local to the block. Its first
/// `bottomCount` vertices are those of its lowest voxel slice, made in the same order as the
/// previous block made them for its top slice, [topStart, topEnd).
struct BlockSurface {
    std::vector<Eigen::Vector3d> vertices;
    std::vector<Eigen::Vector3i> faces;
    int bottomCount = 0;
    int topStart = 0;
    int topEnd = 0;
};

template <typename V>
class Extractor {
public:
    Extractor(V const& volume, RowStates const& rows)
        : m_volume(volume), m_rows(rows), m_width(volume.size().x()), m_height(volume.size().y()) {}

    /// `flips`: the flips of the block's voxel slices, from which the surface's size is guessed.
    BlockSurface run(int firstSlice, int endSlice, std::size_t flips) {
        std::size_t const sliceSize = std::size_t(m_width) * std::size_t(m_height);
        SliceEdges bottom(sliceSize), top(sliceSize);
        std::unique_ptr<int[]> alongZ(new int[sliceSize]);
        BlockSurface block;
        // About three vertices and six faces per flip on smooth surfaces; room left unused costs
        // only address space.
        block.vertices.reserve(4 * flips);
        block.faces.reserve(8 * flips);
        m_block = &block;
        addSliceVertices(firstSlice, bottom);
        block.bottomCount = int(block.vertices.size());
        for (int z = firstSlice; z < endSlice; ++z) {
            addZVertices(z, alongZ.get());
            block.topStart = int(block.vertices.size());
            addSliceVertices(z + 1, top);
            block.topEnd = int(block.vertices.size());
            for (int y = 0; y + 1 < m_height; ++y) addCellRow(y, z, bottom, top, alongZ.get());
            std::swap(bottom, top);
        }
        return block;
    }

private:
    int addVertex(int x, int y, int z, int axis) {
        m_block->vertices.push_back(m_volume.crossing(x, y, z, axis));
        return int(m_block->vertices.size()) - 1;
    }

    void addSliceVertices(int z, SliceEdges& edges) {
        for (int y = 0; y < m_height; ++y) {
            Row const here = m_rows.row(y, z);
            std::size_t const offset = std::size_t(y) * std::size_t(m_width);
            for (int i = 0; i < here.count; ++i) {
                int const x = here.flips[i] - 1;
                edges.alongX[offset + std::size_t(x)] = addVertex(x, y, z, 0);
            }
            if (y + 1 == m_height) continue;
            forDiffering(here, m_rows.row(y + 1, z), m_width,
                         [&](int x) { edges.alongY[offset + std::size_t(x)] = addVertex(x, y, z, 1); });
        }
    }

    void addZVertices(int z, int* alongZ) {
        for (int y = 0; y < m_height; ++y) {
            std::size_t const offset = std::size_t(y) * std::size_t(m_width);
            forDiffering(m_rows.row(y, z), m_rows.row(y, z + 1), m_width,
                         [&](int x) { alongZ[offset + std::size_t(x)] = addVertex(x, y, z, 2); });
        }
    }

    /// The cells of the row between voxel rows (y, z), (y + 1, z), (y, z + 1) and (y + 1, z + 1)
    /// that the surface passes. The four rows' states only change at their flips, so between flips
    /// a cell is uniform (skipped) unless the rows disagree; the rows' voxels are never read here.
    void addCellRow(int y, int z, SliceEdges const& bottom, SliceEdges const& top, int const* alongZ) {
        // Face bits dy + 2 dz, as the rows are ordered.
        std::array<Row, 4> const rows = {m_rows.row(y, z), m_rows.row(y + 1, z), m_rows.row(y, z + 1),
                                         m_rows.row(y + 1, z + 1)};
        std::array<int, 4> next{};
        int state = 0;
        for (int r = 0; r < 4; ++r) state |= int(rows[std::size_t(r)].start) << r;
        CaseTable const& table = caseTable();
        std::size_t const rowOffset = std::size_t(y) * std::size_t(m_width);
        std::size_t const nextRowOffset = rowOffset + std::size_t(m_width);

        auto addCell = [&](int x, int left, int right) {
            // Corner bit dx + 2 dy + 4 dz from the two faces' bits dy + 2 dz.
            int const corners = (left & 1) | (right & 1) << 1 | (left & 2) << 1 | (right & 2) << 2 |
                                (left & 4) << 2 | (right & 4) << 3 | (left & 8) << 3 | (right & 8) << 4;
            CaseEntry const& entry = table[std::size_t(corners)];
            if (entry.triangleCount == 0) return;
            auto vertexOf = [&](int edge) {
                if (edge < 4) {
                    SliceEdges const& slice = edge >> 1 ? top : bottom;
                    return slice.alongX[(edge & 1 ? nextRowOffset : rowOffset) + std::size_t(x)];
                }
                if (edge < 8) {
                    SliceEdges const& slice = (edge - 4) >> 1 ? top : bottom;
                    return slice.alongY[rowOffset + std::size_t(x + ((edge - 4) & 1))];
                }
                return alongZ[((edge - 8) >> 1 ? nextRowOffset : rowOffset) +
                              std::size_t(x + ((edge - 8) & 1))];
            };
            std::array<int, 4> centres{};
            for (std::uint8_t c = 0; c < entry.centreCount; ++c) {
                Eigen::Vector3d sum = Eigen::Vector3d::Zero();
                int count = 0;
                for (int edge = 0; edge < 12; ++edge) {
                    if (!((entry.centreLoops[c] >> edge) & 1)) continue;
                    sum += m_block->vertices[std::size_t(vertexOf(edge))];
                    ++count;
                }
                m_block->vertices.push_back(sum / count);
                centres[c] = int(m_block->vertices.size()) - 1;
            }
            auto cornerOf = [&](int code) {
                return code < 12 ? vertexOf(code) : centres[std::size_t(code - 12)];
            };
            for (std::uint8_t t = 0; t < entry.triangleCount; ++t) {
                auto const& triangle = entry.triangles[t];
                m_block->faces.emplace_back(cornerOf(triangle[0]), cornerOf(triangle[1]),
                                            cornerOf(triangle[2]));
            }
        };

        int x = 0;
        while (true) {
            int p = m_width;
            for (int r = 0; r < 4; ++r)
                p = std::min(p, rows[std::size_t(r)].flip(next[std::size_t(r)], m_width));
            // Cells x .. p - 2 have the same states on both sides.
            if (state != 0 && state != 15)
                for (int cell = x; cell + 1 < p; ++cell) addCell(cell, state, state);
            if (p >= m_width) return;
            int changed = state;
            for (int r = 0; r < 4; ++r)
                if (rows[std::size_t(r)].flip(next[std::size_t(r)], m_width) == p) {
                    changed ^= 1 << r;
                    ++next[std::size_t(r)];
                }
            addCell(p - 1, state, changed);
            state = changed;
            x = p;
        }
    }

    V const& m_volume;
    RowStates const& m_rows;
    int m_width;
    int m_height;
    BlockSurface* m_block = nullptr;
};

/// Joins the blocks: the bottom-slice vertices of every block but the first are the top-slice
/// vertices of the block below it. Each block is copied into its place on its own thread.
std::unique_ptr<Mesh> joinBlocks(std::vector<BlockSurface> const& blocks) {
    std::size_t const count = blocks.size();
    std::vector<std::size_t> vertexStart(count + 1, 0), faceStart(count + 1, 0);
    for (std::size_t b = 0; b < count; ++b) {
        std::size_t const shared = b > 0 ? std::size_t(blocks[b].bottomCount) : 0;
        vertexStart[b + 1] = vertexStart[b] + blocks[b].vertices.size() - shared;
        faceStart[b + 1] = faceStart[b] + blocks[b].faces.size();
    }
    if (faceStart[count] == 0) return nullptr;
    std::vector<Eigen::Vector3d> vertices(vertexStart[count]);
    std::vector<Eigen::Vector3i> faces(faceStart[count]);
#pragma omp parallel for schedule(dynamic, 1) \
    num_threads(Threading::ParallelTeam::size(std::int64_t(vertexStart[count] + faceStart[count])))
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(count); ++i) {
        std::size_t const b = std::size_t(i);
        BlockSurface const& block = blocks[b];
        int const shared = b > 0 ? block.bottomCount : 0;
        // Global number of the block's first own vertex, and of the top slice of the block below.
        int const own = int(vertexStart[b]) - shared;
        int const belowTop =
            b > 0 ? int(vertexStart[b - 1]) - (b > 1 ? blocks[b - 1].bottomCount : 0) + blocks[b - 1].topStart
                  : 0;
        std::copy(block.vertices.begin() + shared, block.vertices.end(),
                  vertices.begin() + std::ptrdiff_t(vertexStart[b]));
        auto global = [&](int local) { return local < shared ? belowTop + local : own + local; };
        Eigen::Vector3i* out = faces.data() + faceStart[b];
        for (Eigen::Vector3i const& face : block.faces)
            *out++ = {global(face[0]), global(face[1]), global(face[2])};
    }
    return std::make_unique<Mesh>(std::move(vertices), std::move(faces));
}

/// The surface of a volume (`Volume` or `LabelVolume`) from blocks of cell slices on all threads.
template <typename V>
std::unique_ptr<Mesh> extract(V const& volume) {
    RowStates const rows(volume);
    int const cellSlices = volume.size().z() - 1;
    int const blockCount = std::min(cellSlices, 4 * std::max(1, omp_get_max_threads()));
    std::vector<BlockSurface> blocks(static_cast<std::size_t>(blockCount));
    int const team = Threading::ParallelTeam::size(voxelsOf(volume));
    Threading::RegionFailure failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (int b = 0; b < blockCount; ++b) {
        failure.run([&] {
            int const first = int(std::int64_t(cellSlices) * b / blockCount);
            int const end = int(std::int64_t(cellSlices) * (b + 1) / blockCount);
            blocks[std::size_t(b)] =
                Extractor<V>(volume, rows).run(first, end, rows.flipCount(first, end + 1));
        });
    }
    failure.rethrow();
    return joinBlocks(blocks);
}

}  // namespace

template <typename T>
std::unique_ptr<Mesh> computeIsosurface(TypedImage<T> const* image, float iso, bool above,
                                        TypedImage<unsigned char> const* mask,
                                        Eigen::Vector3i const& firstIndex) {
    if (!image) return nullptr;
    Eigen::Vector3i const size = image->dimensions();
    if ((size.array() < 2).any()) return nullptr;
    Eigen::Vector3i maskOffset = Eigen::Vector3i::Zero();
    if (mask) {
        Eigen::Vector3i const maskSize = mask->dimensions();
        if (maskSize == size - Eigen::Vector3i::Constant(2)) {
            maskOffset = Eigen::Vector3i::Ones();
        } else if (maskSize != size) {
            KALVENOR_LOG(Log::Error, kCategory,
                         "Marching cubes: the mask (" + std::to_string(maskSize.x()) + " x " +
                             std::to_string(maskSize.y()) + " x " + std::to_string(maskSize.z()) +
                             ") fits neither the volume nor the volume without its padding");
            return nullptr;
        }
    }
    Volume<T> const volume(*image, iso, above, mask, maskOffset, firstIndex);
    return extract(volume);
}

std::unique_ptr<Mesh> computeLabelSurface(TypedImage<unsigned char> const& labels, unsigned char label,
                                          Eigen::Vector3i const& first, Eigen::Vector3i const& size,
                                          Eigen::Vector3i const& shift,
                                          TypedImage<unsigned char> const* mask) {
    if ((size.array() < 2).any()) return nullptr;
    if (mask && mask->dimensions() != labels.dimensions()) {
        KALVENOR_LOG(Log::Error, kCategory, "Marching cubes: the mask does not fit the label map");
        return nullptr;
    }
    return extract(LabelVolume(labels, label, first, size, shift, mask));
}

#define KALVENOR_INSTANTIATE_MARCHING_CUBES(T)           \
    template std::unique_ptr<Mesh> computeIsosurface<T>( \
        TypedImage<T> const*, float, bool, TypedImage<unsigned char> const*, Eigen::Vector3i const&);
KALVENOR_INSTANTIATE_MARCHING_CUBES(char)
KALVENOR_INSTANTIATE_MARCHING_CUBES(unsigned char)
KALVENOR_INSTANTIATE_MARCHING_CUBES(short)
KALVENOR_INSTANTIATE_MARCHING_CUBES(unsigned short)
KALVENOR_INSTANTIATE_MARCHING_CUBES(int)
KALVENOR_INSTANTIATE_MARCHING_CUBES(unsigned int)
KALVENOR_INSTANTIATE_MARCHING_CUBES(float)
KALVENOR_INSTANTIATE_MARCHING_CUBES(double)
#undef KALVENOR_INSTANTIATE_MARCHING_CUBES

}  // namespace Kalvenor::MarchingCubes
