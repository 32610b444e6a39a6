/*
 * Tests Seg::floodFill() on small hand-drawn frames and on random frames, where referenceFill()
 * supplies the expected result. Both tests compare the whole frame and also the returned number of
 * written pixels. Frames are flat byte arrays with x running fastest, then y, then z, as indexOf()
 * lays down. The fill works in place, so the random test runs it on a copy and keeps the original
 * for counting changes.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "labeling/FloodFill.h"

using namespace Kalvenor;

namespace {

using Bytes = std::vector<unsigned char>;

// In a 4 x 3 frame, (2, 1, 0) gives (0 * 3 + 1) * 4 + 2 = 6. Widening z and the row length first
// keeps the arithmetic in size_t. There is no bounds check: a position outside the frame has to be
// rejected before the call.
std::size_t indexOf(Eigen::Vector3i const& dims, int x, int y, int z) {
    return (std::size_t(z) * dims.y() + y) * std::size_t(dims.x()) + x;
}

/// The fill as first written: a last-in-first-out stack of positions, neighbours pushed unmarked
/// whenever they hold the seed value, each taken position then written. Slow and memory-hungry,
/// but plainly right: the reference for the row-wise fill.
Bytes referenceFill(Bytes values, Eigen::Vector3i const& dims, Eigen::Vector3i const& seed,
                    unsigned char value) {
    // The seed is read unchecked, so it must lie inside the frame.
    unsigned char const seedValue = values[indexOf(dims, seed.x(), seed.y(), seed.z())];
    // Without this return a written pixel would still hold the seed value, its neighbours would
    // push it again and the loop would not end.
    if (seedValue == value) return values;
    bool const volume = dims.z() > 1;
    std::vector<Eigen::Vector3i> stack{seed};
    int const offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    while (!stack.empty()) {
        Eigen::Vector3i const p = stack.back();
        stack.pop_back();
        // Each offset moves one step along x or y, so a volume has 3 * 4 = 12 neighbours per pixel
        // and the pixel straight above or below is not among them. A single slice has the usual 4.
        for (int dz = volume ? -1 : 0; dz <= (volume ? 1 : 0); ++dz)
            for (auto const& offset : offsets) {
                Eigen::Vector3i const q(p.x() + offset[0], p.y() + offset[1], p.z() + dz);
                if ((q.array() < 0).any() || (q.array() >= dims.array()).any()) continue;
                if (values[indexOf(dims, q.x(), q.y(), q.z())] == seedValue) stack.push_back(q);
            }
        // A position may be on the stack several times; taking it again rewrites the same value
        // and adds only neighbours that are still unfilled. Each written pixel stops matching the
        // seed value, which is what ends the loop.
        values[indexOf(dims, p.x(), p.y(), p.z())] = value;
    }
    return values;
}

/// Rows of text, one character per pixel ('.' 0, digits otherwise), slices separated by '|'.
Bytes parse(std::string const& text) {
    Bytes values;
    // Any other character, such as the '|' between slices, is skipped and takes no place in the
    // result.
    for (char c : text)
        if (c == '.')
            values.push_back(0);
        else if (c >= '0' && c <= '9')
            values.push_back((unsigned char)(c - '0'));
    return values;
}

}  // namespace

TEST(FloodFillTest, FillsTheConnectedRegionOfTheSeedValue) {
    struct Case {
        char const* name;
        Eigen::Vector3i dims;
        char const* before;
        Eigen::Vector3i seed;
        unsigned char value;
        char const* after;
        std::size_t written;
    };
    // The last number is the count the fill must return. Around the wall it is 12 pixels minus the
    // three 1s, so 9. In the column case the other two 1s differ from the seed only in z and stay,
    // so it is 1. In the staircase from (0, 0, 0) over (1, 0, 1) to (2, 0, 2) each step also moves
    // in x, so it is 3.
    Case const cases[] = {
        {"2D: four neighbours, no diagonals",
         {4, 3, 1},
         "11.."
         "1.1."
         "..11",
         {0, 0, 0},
         7,
         "77.."
         "7.1."
         "..11",
         3},
        {"2D: zeros around a wall",
         {4, 3, 1},
         ".1.."
         ".1.."
         "...1",
         {0, 0, 0},
         5,
         "5155"
         "5155"
         "5551",
         9},
        {"3D: a column straight up is filled in the clicked slice only",
         {3, 3, 3},
         ".1.|.1.|.1."
         "...|...|..."
         "...|...|...",
         {1, 0, 1},
         4,
         ".1.|.4.|.1."
         "...|...|..."
         "...|...|...",
         1},
        {"3D: a neighbour along x or y in the next slice counts",
         {3, 1, 3},
         "1..|.1.|..1",
         {0, 0, 0},
         9,
         "9..|.9.|..9",
         3},
        {"a seed holding the value changes nothing", {3, 1, 1}, "222", {1, 0, 0}, 2, "222", 0},
        {"a seed outside the frame changes nothing", {3, 1, 1}, "222", {3, 0, 0}, 5, "222", 0},
    };
    for (Case const& c : cases) {
        Bytes const given = parse(c.before);
        Bytes values(given.size());
        Eigen::Vector3i const d = c.dims;
        // Text order: for each row y, slices z side by side (separated by '|'), then x.
        auto textIndex = [&](int x, int y, int z) { return (std::size_t(y) * d.z() + z) * d.x() + x; };
        // The drawing puts slices side by side, while the fill wants them one after another. In
        // the 3 x 3 x 3 case, pixel (1, 0, 1) is character (0 * 3 + 1) * 3 + 1 = 4 of the text but
        // element (1 * 3 + 0) * 3 + 1 = 10 of the frame.
        for (int z = 0; z < d.z(); ++z)
            for (int y = 0; y < d.y(); ++y)
                for (int x = 0; x < d.x(); ++x) values[indexOf(d, x, y, z)] = given[textIndex(x, y, z)];
        EXPECT_EQ(Seg::floodFill(values.data(), d, c.seed, c.value), c.written) << c.name;
        Bytes const expected = parse(c.after);
        for (int z = 0; z < d.z(); ++z)
            for (int y = 0; y < d.y(); ++y)
                for (int x = 0; x < d.x(); ++x)
                    EXPECT_EQ(int(values[indexOf(d, x, y, z)]), int(expected[textIndex(x, y, z)]))
                        << c.name << " at (" << x << ", " << y << ", " << z << ")";
    }
}

TEST(FloodFillTest, AgreesWithThePixelByPixelFillOnRandomFrames) {
    std::mt19937 random(2024);
    // Besides a flat frame and a full volume there is one volume of width 1 and one of height 1,
    // where all steps along that axis leave the frame.
    for (Eigen::Vector3i const& dims : {Eigen::Vector3i(23, 17, 1), Eigen::Vector3i(11, 9, 7),
                                       Eigen::Vector3i(1, 13, 5), Eigen::Vector3i(9, 1, 6)}) {
        for (int trial = 0; trial < 40; ++trial) {
            // Few values, so regions are large and winding.
            std::uniform_int_distribution<int> valueOf(0, trial % 2 == 0 ? 1 : 3);
            Bytes values(std::size_t(dims.prod()));
            for (auto& v : values) v = (unsigned char)valueOf(random);
            Eigen::Vector3i const seed(std::uniform_int_distribution<int>(0, dims.x() - 1)(random),
                                       std::uniform_int_distribution<int>(0, dims.y() - 1)(random),
                                       std::uniform_int_distribution<int>(0, dims.z() - 1)(random));
            // The fill value runs through 0 to 4. 4 never occurs in the frames, while the smaller
            // ones may equal the seed value and then test the fill that changes nothing.
            unsigned char const value = (unsigned char)(trial % 5);
            Bytes const expected = referenceFill(values, dims, seed, value);
            Bytes filled = values;
            std::size_t const written = Seg::floodFill(filled.data(), dims, seed, value);
            ASSERT_EQ(filled, expected) << "dims " << dims.transpose() << ", trial " << trial;
            std::size_t changed = 0;
            for (std::size_t i = 0; i < values.size(); ++i) changed += values[i] != filled[i] ? 1 : 0;
            // A fill only writes pixels that held the seed value, and only when the new value
            // differs, so pixels written and pixels changed must be the same number.
            EXPECT_EQ(written, changed);
        }
    }
}
