#include "labeling/FloodFill.h"

#include <algorithm>
#include <deque>

namespace Kalvenor::Seg {

namespace {

/// A run of written pixels along x: [x0, x1] in row y of slice z.
struct Run {
    int x0;
    int x1;
    int y;
    int z;
};

class Filler {
public:
    Filler(unsigned char* values, Eigen::Vector3i const& dims, unsigned char seedValue, unsigned char value)
        : m_values(values), m_dims(dims), m_seedValue(seedValue), m_value(value) {}

    /// Writes the run of seed-valued pixels through (x, y, z), which holds the seed value, and
    /// remembers it.
    void take(int x, int y, int z) {
        unsigned char* row = rowOf(y, z);
        int x0 = x, x1 = x;
        while (x0 > 0 && row[x0 - 1] == m_seedValue) --x0;
        while (x1 + 1 < m_dims.x() && row[x1 + 1] == m_seedValue) ++x1;
        std::fill(row + x0, row + x1 + 1, m_value);
        m_written += std::size_t(x1 - x0 + 1);
        m_runs.push_back({x0, x1, y, z});
    }

    /// Takes every run of row (y, z) that has a seed-valued pixel in [from, to] (clamped to the row).
    void scan(int from, int to, int y, int z) {
        if (y < 0 || y >= m_dims.y() || z < 0 || z >= m_dims.z()) return;
        unsigned char const* row = rowOf(y, z);
        int const last = std::min(to, m_dims.x() - 1);
        for (int x = std::max(from, 0); x <= last; ++x)
            if (row[x] == m_seedValue) {
                take(x, y, z);
                x = m_runs.back().x1 + 1;  // the pixel after a run never holds the seed value
            }
    }

    std::size_t run(Eigen::Vector3i const& seed) {
        take(seed.x(), seed.y(), seed.z());
        bool const volume = m_dims.z() > 1;
        // Oldest first: the list then only holds the runs along the front of the filled region.
        while (!m_runs.empty()) {
            Run const r = m_runs.front();
            m_runs.pop_front();
            // Rows beside it in its slice, and in the slices above and below: pixels of the run's
            // x range (neighbours along y).
            for (int dz = volume ? -1 : 0; dz <= (volume ? 1 : 0); ++dz) {
                scan(r.x0, r.x1, r.y - 1, r.z + dz);
                scan(r.x0, r.x1, r.y + 1, r.z + dz);
            }
            if (!volume) continue;
            // The same row in the slices above and below: neighbours along x of the run's pixels,
            // which leaves out the pixel straight above or below a run of one.
            for (int dz : {-1, 1}) {
                if (r.x0 == r.x1) {
                    scan(r.x0 - 1, r.x0 - 1, r.y, r.z + dz);
                    scan(r.x0 + 1, r.x0 + 1, r.y, r.z + dz);
                } else {
                    scan(r.x0 - 1, r.x1 + 1, r.y, r.z + dz);
                }
            }
        }
        return m_written;
    }

private:
    unsigned char* rowOf(int y, int z) const {
        return m_values +
               (std::size_t(z) * std::size_t(m_dims.y()) + std::size_t(y)) * std::size_t(m_dims.x());
    }

    unsigned char* m_values;
    Eigen::Vector3i m_dims;
    unsigned char m_seedValue;
    unsigned char m_value;
    std::deque<Run> m_runs;
    std::size_t m_written = 0;
};

}  // namespace

std::size_t floodFill(unsigned char* values, Eigen::Vector3i const& dims, Eigen::Vector3i const& seed,
                      unsigned char value) {
    if (!values || (dims.array() < 1).any() || (seed.array() < 0).any() ||
        (seed.array() >= dims.array()).any())
        return 0;
    unsigned char const seedValue =
        values[(std::size_t(seed.z()) * std::size_t(dims.y()) + std::size_t(seed.y())) *
                   std::size_t(dims.x()) +
               std::size_t(seed.x())];
    if (seedValue == value) return 0;
    return Filler(values, dims, seedValue, value).run(seed);
}

}  // namespace Kalvenor::Seg
