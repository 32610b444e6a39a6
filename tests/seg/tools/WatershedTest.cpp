/*
 * Checks the seeded flooding of images and volumes, first on small cases with hand-written
 * results, then at random against a plain reference flooding and between the engine's vector and
 * portable kernels. Helpers turn rows of numbers into images and back, and two progress classes
 * cancel a run at a chosen step so that its intermediate state can be read from the label image,
 * which run changes in place. In label images 0 means unlabelled, 1 to 253 are labels, 254 is a
 * queued voxel and 255 a border or barrier voxel. The last tests cover the steps around the
 * flooding: reducing intensities to bytes, checking the seeds and growing the node pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/progress/Progress.h"
#include "host/data/image/PixelType.h"
#include "host/testing/ImageBuilders.h"
#include "seg/tools/Watershed.h"

using namespace Kalvenor;

namespace {

using Rows = std::vector<std::vector<int>>;
using Bytes = TypedImage<unsigned char>;

/// A one-slice, one-channel image from rows of values (row y, column x).
Bytes fromRows(Rows const& rows) {
    // The first row sets the width, so there must be at least one row and none may be shorter than
    // the first. Values are narrowed to a byte and so must lie in 0 to 255.
    Bytes image(Eigen::Vector3i(int(rows.front().size()), int(rows.size()), 1));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) image.setValue(static_cast<unsigned char>(rows[y][x]), x, y);
    return image;
}

Rows toRows(Bytes const& image, int z = 0) {
    // Copies one slice, and reads only channel 0 if the image has more. Comparing rows instead of
    // raw memory makes a failing EXPECT_EQ print the values.
    Rows rows(std::size_t(image.height()), std::vector<int>(std::size_t(image.width())));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) rows[y][x] = image.value(x, y, z);
    return rows;
}

/// Rows of `width` whose columns [0, split) hold `left` and the others `right`.
Rows columns(int width, int height, int split, int left, int right) {
    // Every cell starts as `right` and the first `split` columns are then overwritten, so a split
    // of 0 gives a uniform image: columns(7, 5, 0, 0, 0) is the blank 7 x 5 seed image used below.
    // The split must not exceed the width.
    Rows rows(std::size_t(height), std::vector<int>(std::size_t(width), right));
    for (auto& row : rows)
        for (int x = 0; x < split; ++x) row[x] = left;
    return rows;
}

/// Stops a flooding right after its last step, before the closing pass, so that tests can look at the
/// lines the flooding drew: the engine checks the task once more after setting it to 100.
class StopBeforeClosing : public Progress {
public:
    void updateTask(Task const* task) override {
        // Depends on the engine reporting exactly step 100 between the flooding and the closing
        // pass. If that number changes, the run goes on to the end and the tests that expect false
        // from it fail.
        if (task->currentStep() == 100) cancel();
    }
};

/// Records the steps reported and cancels once a given step is reached (never for -1).
class RecordingProgress : public Progress {
public:
    explicit RecordingProgress(int cancelAt = -1) : m_cancelAt(cancelAt) {}
    void addTask(Task* task) override {
        // The base class must still register the task, since the progress test later reads tasks()
        // and expects the run to have removed its entry.
        Progress::addTask(task);
        texts.push_back(task->text());
        counts.push_back(task->numSteps());
    }
    void updateTask(Task const* task) override {
        steps.push_back(task->currentStep());
        // The comparison is "at or past" because reported steps may skip numbers: with 10
        // requested, a jump from 9 to 12 still cancels. The step is recorded first, so the one
        // that triggered the cancellation is the last in the list.
        if (m_cancelAt >= 0 && task->currentStep() >= m_cancelAt) cancel();
    }
    std::vector<std::string> texts;
    std::vector<int> counts;
    std::vector<int> steps;

private:
    int m_cancelAt;
};

// Given as both corners of the region of interest, this selects the whole image and not the single
// voxel (0, 0, 0).
Eigen::Vector3i const kWhole = Eigen::Vector3i::Zero();

/// A source whose elements take `values` different values at random.
Bytes randomSource(Eigen::Vector3i const& size, int channels, int values, std::mt19937& random) {
    // Few values mean few distinct weights: 3 values give differences of 0, 1 or 2 only, so long
    // runs of voxels share one priority and the order of service matters.
    Bytes source(size, channels);
    for (std::size_t i = 0; i < source.elementCount(); ++i)
        source.pointer()[i] = static_cast<unsigned char>(random() % unsigned(values));
    return source;
}

/// Seeds at random: of every `outOf` voxels about 3 hold a label 1..`labels` and about `marked` hold
/// 254 or 255; the others are unlabelled.
Bytes randomSeeds(Eigen::Vector3i const& size, std::mt19937& random, unsigned outOf, unsigned labels,
                  unsigned marked) {
    Bytes seeds(size);
    for (std::size_t i = 0; i < seeds.elementCount(); ++i) {
        // One roll picks the kind of voxel. With outOf 100 and marked 2, rolls 0 to 2 give a
        // label, 3 gives 255, 4 gives 254 and 5 to 99 give 0. A label takes a second random
        // number, so changing any argument shifts the data of everything drawn afterwards.
        unsigned const roll = random() % outOf;
        seeds.pointer()[i] = static_cast<unsigned char>(roll < 3            ? 1 + random() % labels
                                                        : roll < 3 + marked ? 254 + roll % 2
                                                                            : 0);
    }
    return seeds;
}

/// The flooding written out plainly, voxel by voxel with coordinates and one double-ended queue per
/// level, to hold the engine's faster flooding to: floods `labels` inside the inclusive box
/// [lower, upper] (ordered, within the image) and, when `close`, runs the closing pass.
class PlainFlooding {
public:
    PlainFlooding(Bytes const& source, Bytes& labels) : m_source(source), m_labels(labels) {}

    // Works in three stages on the labels in place: mark the border and queue the voxels beside
    // seeds, flood from the lowest level upwards, then optionally fill what is left from the
    // nearest-valued neighbour.
    void run(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper, bool close) {
        // Decided by the image and not by the box. A one-slice box in a volume therefore has z at
        // both limits everywhere and is all border, while a one-slice image ignores z and keeps an
        // interior.
        bool const volume = m_source.slices() > 1;
        auto onBorder = [&](Eigen::Vector3i const& v) {
            return v.x() == lower.x() || v.x() == upper.x() || v.y() == lower.y() || v.y() == upper.y() ||
                   (volume && (v.z() == lower.z() || v.z() == upper.z()));
        };
        // Neighbours are pushed in this order, and within a level the first pushed is served
        // first, so reordering the steps can move lines between voxels of equal weight.
        std::vector<Eigen::Vector3i> steps = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}};
        if (volume) steps.insert(steps.end(), {{0, 0, -1}, {0, 0, 1}});

        // The border goes first because it also erases seeds lying on it, before the next scan
        // looks for seeds. Only interior voxels are ever queued after this, so v + step stays
        // inside the box without a bounds check.
        forEach(lower, upper, [&](Eigen::Vector3i const& v) {
            if (onBorder(v)) set(v, 255);
        });
        std::vector<std::deque<Eigen::Vector3i>> buckets(256);
        forEach(lower, upper, [&](Eigen::Vector3i const& v) {
            // Seeds stay as they are; everything else inside is reset to 0. A 254 or 255 left over
            // from the input would otherwise never match the "== 0" test below and the flooding
            // would go around it.
            if (onBorder(v) || isSeed(get(v))) return;
            set(v, 0);
            // Weights run from 0 to 255, so 256 stands for "no seed beside this voxel". A voxel
            // touching several seeds is queued once, at its smallest weight.
            int best = 256;
            for (auto const& step : steps)
                if (isSeed(get(v + step))) best = std::min(best, weight(v, v + step));
            if (best < 256) {
                // The mark 254 keeps a voxel from being queued a second time; it is not a seed
                // value, so voxels scanned later do not mistake it for one.
                buckets[std::size_t(best)].push_back(v);
                set(v, 254);
            }
        });
        for (;;) {
            // The search restarts at level 0 for every voxel, because the voxel just served may
            // have queued neighbours at a lower level than its own. Flooding at level 80 can open
            // a flat area of weight 0, which is then served before anything else at 80.
            auto const level =
                std::find_if(buckets.begin(), buckets.end(), [](auto& b) { return !b.empty(); });
            if (level == buckets.end()) break;
            Eigen::Vector3i const v = level->front();
            level->pop_front();
            // Labels are collected when the voxel is served, not when it was queued, as neighbours
            // may have been labelled in between. The set cannot be empty: a voxel is queued only
            // beside a label, and the flooding never removes one.
            std::set<int> seen;
            for (auto const& step : steps)
                if (isSeed(get(v + step))) seen.insert(get(v + step));
            if (seen.size() > 1) {
                set(v, 255);
                // A barrier voxel queues none of its neighbours, so neither label spreads through
                // it.
                continue;
            }
            set(v, *seen.begin());
            // A free neighbour is queued at its weight towards the voxel that reaches it first.
            // That level stays fixed, even if a closer match is labelled beside it later.
            for (auto const& step : steps)
                if (get(v + step) == 0) {
                    buckets[std::size_t(weight(v, v + step))].push_back(v + step);
                    set(v + step, 254);
                }
        }
        if (!close) return;

        // The pass reads from this copy and writes to the labels. Reading its own output would let
        // a label just filled in spread on through the same pass, and the result would depend on
        // the visiting order.
        Bytes const flooded(m_labels);
        forEach(lower, upper, [&](Eigen::Vector3i const& v) {
            if (isSeed(flooded.value(v.x(), v.y(), v.z()))) return;
            int best = 256, label = 0;
            // Looks at the full 3 x 3 (x 3) block, diagonals included, unlike the flooding, since
            // a border corner touches the interior only diagonally. The block is cut to the box,
            // so labels outside it have no influence.
            Eigen::Vector3i const from = (v - Eigen::Vector3i::Ones()).cwiseMax(lower);
            Eigen::Vector3i const to = (v + Eigen::Vector3i::Ones()).cwiseMin(upper);
            forEach(from, to, [&](Eigen::Vector3i const& n) {
                int const value = flooded.value(n.x(), n.y(), n.z());
                // The strict comparison keeps the first of several equal neighbours in z, y, x
                // order. On a uniform image a line voxel between labels 1 on its left and 2 on its
                // right thus becomes 1. Without any labelled neighbour the voxel ends as 0.
                if (isSeed(value) && weight(v, n) < best) {
                    best = weight(v, n);
                    label = value;
                }
            });
            set(v, label);
        });
    }

private:
    static bool isSeed(int value) { return value >= 1 && value <= 253; }
    /// Visits the box in z, then y, then x order.
    template <typename F>
    static void forEach(Eigen::Vector3i const& from, Eigen::Vector3i const& to, F f) {
        for (int z = from.z(); z <= to.z(); ++z)
            for (int y = from.y(); y <= to.y(); ++y)
                for (int x = from.x(); x <= to.x(); ++x) f(Eigen::Vector3i(x, y, z));
    }
    int get(Eigen::Vector3i const& v) const { return m_labels.value(v.x(), v.y(), v.z()); }
    void set(Eigen::Vector3i const& v, int value) {
        m_labels.setValue(static_cast<unsigned char>(value), v.x(), v.y(), v.z());
    }
    int weight(Eigen::Vector3i const& a, Eigen::Vector3i const& b) const {
        int w = 0;
        // Channels are combined by their maximum, not their sum, which keeps the weight within 0
        // to 255 and so within the 256 buckets. Values (10, 20) against (13, 5) differ by 3 and 15
        // and give 15.
        for (int c = 0; c < m_source.channels(); ++c)
            w = std::max(w, std::abs(int(m_source.value(a.x(), a.y(), a.z(), c)) -
                                     int(m_source.value(b.x(), b.y(), b.z(), c))));
        return w;
    }

    // Both images are held by reference and must outlive this object; the labels are the caller's
    // and are overwritten.
    Bytes const& m_source;
    Bytes& m_labels;
};

}  // namespace

// The two worked examples on a 7 x 5 image: the lines the flooding draws (border 255, and 255 where
// the two labels meet), then the labels after the closing pass.
TEST(WatershedRun, WorkedExamples) {
    // In the first example the line in column 3 ties at weight 0 on both sides and goes to label
    // 1, hence the split at 4. In the second, the line voxel (3, 1) has value 100 and joins label
    // 2 at weight 0 instead of label 1 at weight 100, while (2, 3) has value 0 and joins label 1,
    // hence the split at 3.
    struct Example {
        char const* what;
        Rows source;
        Eigen::Vector2i seed1, seed2;  // (x, y)
        Rows afterFlooding;
        Rows result;
    };
    // clang-format off
    Example const examples[] = {
        {"uniform image: every weight is 0, so the seeds meet in the middle column",
         columns(7, 5, 0, 0, 0), {1, 2}, {5, 2},
         {{255, 255, 255, 255, 255, 255, 255},
          {255,   1,   1, 255,   2,   2, 255},
          {255,   1,   1, 255,   2,   2, 255},
          {255,   1,   1, 255,   2,   2, 255},
          {255, 255, 255, 255, 255, 255, 255}},
         columns(7, 5, 4, 1, 2)},
        {"intensity step between columns 2 and 3: the boundary follows the step",
         columns(7, 5, 3, 0, 100), {1, 1}, {5, 3},
         {{255, 255, 255, 255, 255, 255, 255},
          {255,   1,   1, 255,   2,   2, 255},
          {255,   1,   1, 255,   2,   2, 255},
          {255,   1, 255,   2,   2,   2, 255},
          {255, 255, 255, 255, 255, 255, 255}},
         columns(7, 5, 3, 1, 2)},
    };
    // clang-format on
    for (Example const& e : examples) {
        Bytes const source = fromRows(e.source);
        Rows seeds = columns(7, 5, 0, 0, 0);
        // Rows are indexed y first, while the seeds are written as (x, y).
        seeds[e.seed1.y()][e.seed1.x()] = 1;
        seeds[e.seed2.y()][e.seed2.x()] = 2;

        Bytes flooded = fromRows(seeds);
        StopBeforeClosing stop;
        // The result is false because the run was cancelled, although the flooding itself was
        // complete at that moment.
        EXPECT_FALSE(Watershed::run(source, flooded, &stop, kWhole, kWhole)) << e.what;
        EXPECT_EQ(toRows(flooded), e.afterFlooding) << e.what;

        // A fresh copy of the seeds is needed, as the cancelled run has already overwritten the
        // other one with its lines.
        Bytes labels = fromRows(seeds);
        EXPECT_TRUE(Watershed::run(source, labels, nullptr, kWhole, kWhole)) << e.what;
        EXPECT_EQ(toRows(labels), e.result) << e.what;
    }
}

TEST(WatershedRun, RegionOfInterestCornersInAnyOrderAndNothingOutside) {
    Bytes const source = fromRows(columns(9, 7, 4, 10, 90));
    Rows seeds = columns(9, 7, 0, 0, 0);
    seeds[3][2] = 1;
    seeds[3][6] = 2;
    seeds[0][0] = 7;  // outside the box: must survive untouched
    seeds[6][8] = 254;

    Bytes ordered = fromRows(seeds);
    ASSERT_TRUE(Watershed::run(source, ordered, nullptr, {1, 1, 0}, {7, 5, 0}));
    Bytes reversed = fromRows(seeds);
    // Only the x coordinates are exchanged, so the corners have to be sorted axis by axis;
    // swapping the two corners as a whole would not be enough.
    ASSERT_TRUE(Watershed::run(source, reversed, nullptr, {7, 1, 0}, {1, 5, 0}));
    EXPECT_EQ(toRows(ordered), toRows(reversed));

    Rows const result = toRows(ordered);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) {
            bool const inside = x >= 1 && x <= 7 && y >= 1 && y <= 5;
            // The box's own border is expected to carry labels too, because the closing pass
            // replaces its 255s. The split at 4 is where the intensity steps from 10 to 90.
            int const expected = inside ? (x < 4 ? 1 : 2) : seeds[y][x];
            EXPECT_EQ(result[y][x], expected) << x << "," << y;
        }
}

TEST(WatershedRun, RegionOfInterestIsClampedToTheImage) {
    Bytes const source = fromRows(columns(6, 5, 3, 0, 50));
    Rows seeds = columns(6, 5, 0, 0, 0);
    seeds[2][1] = 3;
    seeds[2][4] = 4;
    Bytes clamped = fromRows(seeds);
    // Cut to the image, this box runs from (0, 0, 0) to (5, 4, 0), the same voxels as the whole
    // image.
    ASSERT_TRUE(Watershed::run(source, clamped, nullptr, {-5, -5, -5}, {50, 50, 50}));
    Bytes whole = fromRows(seeds);
    ASSERT_TRUE(Watershed::run(source, whole, nullptr, kWhole, kWhole));
    EXPECT_EQ(toRows(clamped), toRows(whole));
    EXPECT_EQ(toRows(whole), columns(6, 5, 3, 3, 4));
}

TEST(WatershedRun, RegionOfInterestWhollyOutsideWritesNothing) {
    Bytes const source = fromRows(columns(6, 5, 3, 0, 50));
    Rows seeds = columns(6, 5, 0, 0, 0);
    seeds[2][1] = 3;
    seeds[1][1] = 255;
    struct Case {
        Eigen::Vector3i min, max;
    };
    // A missed box counts as success with nothing to do. The fourth one spans the full width and
    // height, so if its z range were pulled in to slice 0 the seed 3 would flood the entire image.
    Case const cases[] = {
        {{6, 0, 0}, {9, 4, 0}},    // beyond the last column
        {{-4, 0, 0}, {-1, 4, 0}},  // before the first column
        {{0, 5, 0}, {5, 8, 0}},    // below the last row
        {{0, 0, 1}, {5, 4, 3}},    // beyond the only slice
    };
    for (Case const& c : cases) {
        Bytes labels = fromRows(seeds);
        EXPECT_TRUE(Watershed::run(source, labels, nullptr, c.min, c.max));
        EXPECT_EQ(toRows(labels), seeds) << c.min.transpose() << " / " << c.max.transpose();
    }
}

TEST(WatershedRun, BoxWithoutInteriorBecomesZero) {
    Bytes const source = fromRows(columns(6, 5, 3, 0, 50));
    Rows seeds = columns(6, 5, 0, 0, 0);
    // Both seeds lie in the box but on its border, so they are overwritten before they can spread,
    // and the box ends as 0 instead of keeping them.
    seeds[1][1] = 3;
    seeds[2][2] = 4;
    Bytes labels = fromRows(seeds);
    // Two columns wide: all border, nothing queued, and no seed left for the closing pass.
    ASSERT_TRUE(Watershed::run(source, labels, nullptr, {1, 0, 0}, {2, 4, 0}));
    Rows expected = seeds;
    for (int y = 0; y < 5; ++y) expected[y][1] = expected[y][2] = 0;
    EXPECT_EQ(toRows(labels), expected);
}

TEST(WatershedRun, SingleSliceOfAVolumeHasNoInterior) {
    Bytes const source(Eigen::Vector3i(5, 5, 3));
    Bytes labels(Eigen::Vector3i(5, 5, 3));
    labels.setValue(1, 2, 2, 1);
    // This label sits directly beside the box in the neighbouring slice: the closing pass must
    // neither take it up as a neighbour nor change it.
    labels.setValue(9, 2, 2, 0);
    ASSERT_TRUE(Watershed::run(source, labels, nullptr, {0, 0, 1}, {4, 4, 1}));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(labels.value(x, y, 1), 0) << x << "," << y;
    EXPECT_EQ(labels.value(2, 2, 0), 9);
}

// Having fewer than two labels is no error for run. With none, the border is drawn and then
// cleared back to 0; with one, no line can form and the label fills everything, across the step
// from 20 to 80 as well.
TEST(WatershedRun, SeedCountsDecideTheOutcome) {
    Bytes const source = fromRows(columns(6, 6, 3, 20, 80));
    Rows const none = columns(6, 6, 0, 0, 0);
    Bytes noSeeds = fromRows(none);
    ASSERT_TRUE(Watershed::run(source, noSeeds, nullptr, kWhole, kWhole));
    EXPECT_EQ(toRows(noSeeds), none);

    Rows one = none;
    one[3][4] = 253;  // the tools' background value is an ordinary seed label here
    Bytes oneSeed = fromRows(one);
    ASSERT_TRUE(Watershed::run(source, oneSeed, nullptr, kWhole, kWhole));
    EXPECT_EQ(toRows(oneSeed), columns(6, 6, 0, 0, 253));
}

TEST(WatershedRun, QueuedAndBarrierValuesInsideCountAsUnlabelled) {
    Bytes const source = fromRows(columns(7, 5, 0, 0, 0));
    Rows seeds = columns(7, 5, 0, 0, 0);
    seeds[2][1] = 1;
    seeds[2][5] = 2;
    Rows noisy = seeds;
    // All three marks lie in the interior. Taken literally, the 254 would count as already queued
    // and never be served, and the 255s would block the way between the seeds.
    noisy[1][2] = 254;
    noisy[3][4] = 255;
    noisy[2][3] = 255;
    Bytes clean = fromRows(seeds);
    Bytes dirty = fromRows(noisy);
    ASSERT_TRUE(Watershed::run(source, clean, nullptr, kWhole, kWhole));
    ASSERT_TRUE(Watershed::run(source, dirty, nullptr, kWhole, kWhole));
    EXPECT_EQ(toRows(dirty), toRows(clean));
}

TEST(WatershedRun, VolumeFloodsAcrossSlices) {
    // Two halves along z; seeds in different slices meet where the intensity steps.
    Eigen::Vector3i const size(6, 6, 8);
    Bytes source(size);
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) source.setValue(z < 4 ? 30 : 200, x, y, z);
    Bytes labels(size);
    // The seeds sit in slices 1 and 6, both interior, and each can fill its half at weight 0.
    // Crossing from slice 3 to 4 costs 170, so neither does so before both halves are full.
    labels.setValue(1, 2, 2, 1);
    labels.setValue(2, 3, 3, 6);
    ASSERT_TRUE(Watershed::run(source, labels, nullptr, kWhole, kWhole));
    for (int z = 0; z < 8; ++z)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x) ASSERT_EQ(labels.value(x, y, z), z < 4 ? 1 : 2) << x << y << z;
}

TEST(WatershedRun, WeightIsTheLargestChannelDifference) {
    // Channel 0 is flat; channel 1 steps between columns 3 and 4. The step decides the boundary.
    Eigen::Vector3i const size(8, 5, 1);
    Bytes source(size, 2);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            // The flat channel contributes a difference of 0 everywhere. An engine that read only
            // channel 0 would see a uniform image, and the boundary would depend on the distance
            // to the seeds.
            source.setValue(40, x, y, 0, 0);
            source.setValue(x < 4 ? 0 : 120, x, y, 0, 1);
        }
    Bytes labels(size);
    labels.setValue(1, 1, 2);
    labels.setValue(2, 5, 2);
    ASSERT_TRUE(Watershed::run(source, labels, nullptr, kWhole, kWhole));
    EXPECT_EQ(toRows(labels), columns(8, 5, 4, 1, 2));
}

// A source with two equal channels has the same weights as its one channel, so both must flood
// alike, inside and outside a box, for images and volumes.
TEST(WatershedRun, OneChannelAndTwoEqualChannelsFloodAlike) {
    struct Case {
        Eigen::Vector3i size, roiMin, roiMax;
    };
    Case const cases[] = {
        {{23, 17, 1}, {0, 0, 0}, {0, 0, 0}},
        {{23, 17, 1}, {3, 2, 0}, {19, 15, 0}},
        {{19, 15, 13}, {0, 0, 0}, {0, 0, 0}},
        {{19, 15, 13}, {2, 1, 3}, {16, 12, 11}},
    };
    for (Case const& c : cases) {
        Bytes one(c.size);
        Bytes two(c.size, 2);
        Bytes seeds(c.size);
        for (std::size_t i = 0; i < one.elementCount(); ++i) {
            // A fixed formula instead of random numbers: values from 0 to 96 that vary from voxel
            // to voxel and are the same in each run.
            auto const value = static_cast<unsigned char>((i * 7919 + (i / 13) * 31) % 97);
            one.pointer()[i] = value;
            // The channels of a voxel lie next to each other in memory, so voxel i occupies
            // elements 2i and 2i + 1.
            two.pointer()[2 * i] = two.pointer()[2 * i + 1] = value;
            // Every 211th voxel, starting with voxel 0, is a seed with a label from 1 to 5; other
            // multiples of 157 hold 255, which shows whether stray marks outside the box are left
            // alone.
            seeds.pointer()[i] =
                (i % 211 == 0) ? static_cast<unsigned char>(1 + i % 5) : (i % 157 == 0 ? 255 : 0);
        }
        Bytes fromOne(seeds), fromTwo(seeds);
        ASSERT_TRUE(Watershed::run(one, fromOne, nullptr, c.roiMin, c.roiMax));
        ASSERT_TRUE(Watershed::run(two, fromTwo, nullptr, c.roiMin, c.roiMax));
        EXPECT_TRUE(
            std::equal(fromOne.pointer(), fromOne.pointer() + fromOne.elementCount(), fromTwo.pointer()))
            << c.size.transpose() << " box " << c.roiMin.transpose() << " - " << c.roiMax.transpose();
        // Outside the box nothing changed.
        for (int z = 0; z < c.size.z(); ++z)
            for (int y = 0; y < c.size.y(); ++y)
                for (int x = 0; x < c.size.x(); ++x) {
                    bool const inside = c.roiMin == c.roiMax ||
                                        (x >= c.roiMin.x() && x <= c.roiMax.x() && y >= c.roiMin.y() &&
                                         y <= c.roiMax.y() && z >= c.roiMin.z() && z <= c.roiMax.z());
                    unsigned char const value = fromOne.value(x, y, z);
                    // Inside, the closing pass must leave neither 254 nor 255, though 0 is
                    // allowed; outside, even the 255s of the input must survive.
                    ASSERT_TRUE(inside ? value < 254 : value == seeds.value(x, y, z))
                        << x << "," << y << "," << z;
                }
    }
}

// Random sources of few distinct values make many equal priorities, so that the order in which the
// flooding serves them decides lines and labels; frames, volumes (which the engine floods on a copy of
// its own) and several channels must all agree with the plain flooding, voxel for voxel, both right
// after the flooding and after the closing pass. The two larger images put thousands of voxels through
// the list of one priority, so that it spans several blocks of the engine's queue.
TEST(WatershedRun, AgreesWithAPlainFloodingOnRandomImages) {
    struct Case {
        Eigen::Vector3i size;
        int channels, values;
        Eigen::Vector3i roiMin, roiMax;
    };
    Case const cases[] = {
        {{19, 14, 1}, 1, 4, kWhole, kWhole},  {{19, 14, 1}, 2, 6, {2, 1, 0}, {16, 12, 0}},
        {{13, 11, 9}, 1, 3, kWhole, kWhole},  {{13, 11, 9}, 1, 40, {11, 9, 7}, {1, 2, 1}},
        {{12, 10, 8}, 3, 5, kWhole, kWhole},  {{160, 120, 1}, 1, 3, kWhole, kWhole},
        {{34, 30, 26}, 1, 3, kWhole, kWhole},
    };
    // One generator with a fixed seed serves all cases in turn, so failures can be repeated, but
    // inserting or changing a case alters the data of those after it.
    std::mt19937 random(1234);
    for (Case const& c : cases) {
        Bytes const source = randomSource(c.size, c.channels, c.values, random);
        Bytes const seeds = randomSeeds(c.size, random, 100, 4, 2);
        bool const whole = c.roiMin == c.roiMax;
        // The plain flooding needs ordered corners inside the image, whereas the engine is given
        // them as written: {11, 9, 7} and {1, 2, 1} become the box from (1, 2, 1) to (11, 9, 7).
        Eigen::Vector3i const lower = whole ? kWhole : Eigen::Vector3i(c.roiMin.cwiseMin(c.roiMax));
        Eigen::Vector3i const upper = whole ? Eigen::Vector3i(c.size - Eigen::Vector3i::Ones())
                                            : Eigen::Vector3i(c.roiMin.cwiseMax(c.roiMax));

        for (bool const close : {false, true}) {
            Bytes expected(seeds);
            PlainFlooding(source, expected).run(lower, upper, close);
            for (Watershed::Kernel const kernel :
                 {Watershed::Kernel::Automatic, Watershed::Kernel::Portable}) {
                Bytes labels(seeds);
                StopBeforeClosing stop;
                // With `close` false the run is cancelled at step 100 and returns false, otherwise
                // it completes and returns true, so the expected result is `close` itself.
                EXPECT_EQ(Watershed::run(source, labels, close ? nullptr : &stop, c.roiMin, c.roiMax, kernel),
                          close);
                for (int z = 0; z < c.size.z(); ++z)
                    EXPECT_EQ(toRows(labels, z), toRows(expected, z))
                        << c.size.transpose() << " with " << c.channels << " channels, slice " << z
                        << (close ? " after the closing pass" : " after the flooding")
                        << (kernel == Watershed::Kernel::Portable ? ", portable code" : "");
            }
        }
    }
}

// The vector code for one-channel volumes must match the plain loops exactly: lines, labels, the
// progress steps reported and the state a cancellation leaves. The cases cover boxes of one to three
// voxels across (no interior, and vector loads that reach past a row's ends), boxes against the
// image's first and last voxel, many labels, several weights around one voxel (more than two groups
// of free neighbours), and queued or barrier values on input.
TEST(WatershedRun, VectorAndPortableCodeAgreeOnVolumes) {
    // Without the vector kernel both runs would use the same portable loops and the comparison
    // would show nothing.
    if (!Watershed::vectorKernelAvailable()) GTEST_SKIP() << "no vector code on this processor";
    struct Case {
        Eigen::Vector3i size;
        int values;
        Eigen::Vector3i roiMin, roiMax;
    };
    Case const cases[] = {
        {{37, 29, 23}, 3, kWhole, kWhole},
        {{37, 29, 23}, 256, kWhole, kWhole},
        {{37, 29, 23}, 7, {36, 28, 22}, {1, 0, 0}},
        {{1, 9, 8}, 4, kWhole, kWhole},
        {{2, 9, 8}, 4, kWhole, kWhole},
        {{3, 9, 8}, 4, kWhole, kWhole},
        {{17, 1, 6}, 4, kWhole, kWhole},
        {{33, 20, 2}, 5, kWhole, kWhole},
        {{24, 22, 20}, 4, {5, 4, 3}, {7, 19, 17}},
        {{24, 22, 20}, 4, {0, 0, 9}, {23, 21, 9}},
    };
    std::mt19937 random(99);
    for (Case const& c : cases) {
        Bytes const source = randomSource(c.size, 1, c.values, random);
        // Labels come from the full range 1 to 253, so a vector comparison that treated large
        // bytes as negative numbers would show up here.
        Bytes const seeds = randomSeeds(c.size, random, 200, 253, 3);
        // Builds the text only when an expectation fails, because the operands streamed after the
        // macro are not evaluated otherwise.
        auto const describe = [&](char const* what) {
            std::ostringstream text;
            text << c.size.transpose() << " with " << c.values << " values, box " << c.roiMin.transpose()
                 << " - " << c.roiMax.transpose() << ": " << what;
            return text.str();
        };
        // -1 lets the run finish, 0 cancels at the very first report, and 40 stops at the first
        // report at or past that step. Equal leftovers require both kernels to report at the same
        // points of the flooding, not merely the same numbers.
        for (int cancelAt : {-1, 0, 40}) {
            RecordingProgress vectorProgress(cancelAt), portableProgress(cancelAt);
            Bytes vectorLabels(seeds), portableLabels(seeds);
            bool const vectorDone = Watershed::run(source, vectorLabels, &vectorProgress, c.roiMin, c.roiMax,
                                                   Watershed::Kernel::Automatic);
            bool const portableDone = Watershed::run(source, portableLabels, &portableProgress, c.roiMin,
                                                     c.roiMax, Watershed::Kernel::Portable);
            EXPECT_EQ(vectorDone, portableDone) << describe("outcome");
            EXPECT_EQ(vectorProgress.steps, portableProgress.steps) << describe("progress steps");
            EXPECT_TRUE(std::equal(vectorLabels.pointer(),
                                   vectorLabels.pointer() + vectorLabels.elementCount(),
                                   portableLabels.pointer()))
                << describe(cancelAt < 0 ? "labels" : "labels left by a cancellation");
        }
        StopBeforeClosing vectorStop, portableStop;
        Bytes vectorLines(seeds), portableLines(seeds);
        Watershed::run(source, vectorLines, &vectorStop, c.roiMin, c.roiMax, Watershed::Kernel::Automatic);
        Watershed::run(source, portableLines, &portableStop, c.roiMin, c.roiMax, Watershed::Kernel::Portable);
        // Compared separately because the closing pass replaces every 254 and 255, which could
        // hide a difference in where the lines were drawn.
        EXPECT_TRUE(std::equal(vectorLines.pointer(), vectorLines.pointer() + vectorLines.elementCount(),
                               portableLines.pointer()))
            << describe("lines before the closing pass");
    }
}

TEST(WatershedRun, LabelImageThatDoesNotFitIsRefused) {
    Bytes const source(Eigen::Vector3i(6, 5, 1));
    Bytes labels(Eigen::Vector3i(5, 5, 1));
    labels.setValue(3, 2, 2);
    // The capture has to be in place before the call so that it receives the error message.
    Log::ScopedCapture log;
    EXPECT_FALSE(Watershed::run(source, labels, nullptr, kWhole, kWhole));
    EXPECT_TRUE(log.contains("does not fit", Log::Error));
    EXPECT_EQ(labels.value(2, 2), 3);
    // An untouched corner shows that the sizes are checked before anything is written, since the
    // flooding starts by setting the border to 255.
    EXPECT_EQ(labels.value(0, 0), 0);
}

TEST(WatershedRun, ReportsProgressAndStopsWhenCancelled) {
    // Large enough for the closing pass to run on several threads.
    int const n = 42;
    Eigen::Vector3i const size(n, n, n);
    Bytes source(size);
    for (int z = 0; z < n; ++z)
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                source.setValue(static_cast<unsigned char>((x * 3 + y + z) % 256), x, y, z);
    Bytes seeds(size);
    seeds.setValue(1, 5, 5, 5);
    seeds.setValue(2, 33, 30, 30);

    RecordingProgress recording;
    Bytes labels(seeds);
    ASSERT_TRUE(Watershed::run(source, labels, &recording, kWhole, kWhole));
    EXPECT_EQ(recording.texts, std::vector<std::string>{"Computing..."});
    // The task announces 105 steps, yet the last one reported is 100, the value StopBeforeClosing
    // waits for.
    EXPECT_EQ(recording.counts, std::vector<int>{105});
    ASSERT_GE(recording.steps.size(), 3u);
    EXPECT_EQ(recording.steps.back(), 100);
    // Repeated steps are allowed; only a step backwards is wrong.
    for (std::size_t i = 1; i < recording.steps.size(); ++i)
        EXPECT_GE(recording.steps[i], recording.steps[i - 1]);
    EXPECT_TRUE(recording.tasks().empty());
    std::set<int> const labelled(labels.pointer(), labels.pointer() + labels.elementCount());
    // The set contains no 0, 254 or 255, so every voxel, the border included, ended with one of
    // the two seed labels.
    EXPECT_EQ(labelled, (std::set<int>{1, 2}));

    RecordingProgress cancelling(10);
    Bytes halfDone(seeds);
    EXPECT_FALSE(Watershed::run(source, halfDone, &cancelling, kWhole, kWhole));
    // The run stopped during the flooding, and the next check shows that the task is removed on
    // this path as well.
    EXPECT_LT(cancelling.steps.back(), 100);
    EXPECT_TRUE(cancelling.tasks().empty());
    // The flooding was left half done: queued voxels and the border are still there.
    std::set<int> values(halfDone.pointer(), halfDone.pointer() + halfDone.elementCount());
    EXPECT_TRUE(values.count(254));
    EXPECT_TRUE(values.count(255));
}

TEST(WatershedQuantize, WindowAndLevelTable) {
    struct Case {
        double value, window, level;
        int expected;
    };
    // The window is centred on the level: t = (value - (level - window / 2)) / window, and 255 t
    // is cut to an integer, not rounded. For 149.9 that is (149.9 - 50) / 100 = 0.999, then 254.7,
    // stored as 254. A window of 0 would divide by zero, so it acts as a threshold that includes
    // the level.
    Case const cases[] = {
        {150.0, 100.0, 100.0, 255},  // t = 1
        {149.9, 100.0, 100.0, 254},  // t = 0.999
        {100.0, 100.0, 100.0, 127},  // t = 0.5
        {50.0, 100.0, 100.0, 0},     // t = 0
        {-7.0, 100.0, 100.0, 0},     // t < 0
        {900.0, 100.0, 100.0, 255},  // t > 1
        {100.0, 0.0, 100.0, 255},    // window 0: at the level
        {100.5, 0.0, 100.0, 255},    // window 0: above
        {99.5, 0.0, 100.0, 0},       // window 0: below
    };
    for (Case const& c : cases) {
        TypedImage<double> image(Eigen::Vector3i(1, 1, 1));
        image.setValue(c.value, 0, 0);
        auto out = Watershed::quantizeAndBakeWindowLevel(image, c.window, c.level);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->value(0, 0), c.expected) << c.value << " " << c.window << " " << c.level;
    }
    // NaN fails every ordered comparison, so limits on t alone do not settle its result; the test
    // fixes it at 255.
    TypedImage<float> nan(Eigen::Vector3i(1, 1, 1));
    nan.setValue(std::numeric_limits<float>::quiet_NaN(), 0, 0);
    EXPECT_EQ(Watershed::quantizeAndBakeWindowLevel(nan, 10.0, 5.0)->value(0, 0), 255);
}

TEST(WatershedQuantize, EveryPixelTypeReadsItsValuesInIntensityUnits) {
    for (int type : kPixelTypes) {
        auto image = Testing::makeMemImage(type, {3, 2, 2}, 2, {0.5, 0.25, 2.0});
        // Stored -3 (signed types) or 3, scale 2 and shift 1: intensity stored / 2 - 1.
        bool const isSigned = type == Byte || type == Short || type == Int || type == Float || type == Double;
        // An unsigned type cannot hold -3, so it gets 3. The intensities are then -2.5 for signed
        // and 0.5 for unsigned types, and each serves as the level.
        double const stored = isSigned ? -3.0 : 3.0;
        image->setScale(2.0);
        image->setShift(1.0);
        image->setElement(5, stored);
        double const intensity = stored / 2.0 - 1.0;
        auto out = Watershed::quantizeAndBakeWindowLevel(*image, 10.0, intensity);
        ASSERT_TRUE(out) << type;
        EXPECT_EQ(out->dimensions(), Eigen::Vector3i(3, 2, 2));
        EXPECT_EQ(out->channels(), 2);
        EXPECT_EQ(out->spacing(), Eigen::Vector3d(0.5, 0.25, 2.0));
        // The input's scale and shift have been worked into the bytes, so the output must not
        // carry them again, while the spacing is passed on unchanged.
        EXPECT_EQ(out->scale(), 1.0);
        EXPECT_EQ(out->shift(), 0.0);
        EXPECT_EQ(out->pointer()[5], 127) << type;  // at the level: t = 0.5
        // Stored 0 is the intensity -1.
        EXPECT_EQ(out->pointer()[0], int(255.0 * ((-1.0 - (intensity - 5.0)) / 10.0))) << type;
    }
}

TEST(WatershedQuantize, UnsupportedPixelTypeGivesNothing) {
    auto half = Testing::makeMemImage(HalfFloat, {2, 2, 1});
    // An unsupported type is reported by a null result, so callers have to test the pointer before
    // using it.
    EXPECT_EQ(Watershed::quantizeAndBakeWindowLevel(*half, 1.0, 0.5), nullptr);
}

TEST(WatershedSeeds, ValidNeedsTwoDifferentSeedLabels) {
    struct Case {
        std::vector<int> values;
        bool valid;
    };
    // Only values from 1 to 253 count, and two of them must differ: three 5s are one label, and
    // 254 and 255 beside a single 5 add none.
    Case const cases[] = {
        {{5, 5, 5, 0}, false},     {{5, 0, 7, 0}, true},   {{0, 254, 255, 0}, false},
        {{254, 5, 255, 0}, false}, {{253, 1, 0, 0}, true}, {{0, 0, 0, 0}, false},
    };
    for (Case const& c : cases) {
        Bytes image(Eigen::Vector3i(4, 1, 1));
        for (int i = 0; i < 4; ++i) image.setValue(static_cast<unsigned char>(c.values[i]), i, 0);
        EXPECT_EQ(Watershed::seedsValid(image), c.valid) << c.values[0] << c.values[1] << c.values[2];
    }
    // An image without voxels has no seeds and must give false without reading any element.
    EXPECT_FALSE(Watershed::seedsValid(Bytes(Eigen::Vector3i(0, 0, 0))));
}

TEST(WatershedNodes, PoolGrowsByHalfWithAFreeList) {
    std::vector<Watershed::WSNode> nodes;
    // Index 0 ends a list, so node 0 is never handed out and the first free node is 1. The nodes
    // are chained by index, which stays valid when the vector moves its storage.
    EXPECT_EQ(Watershed::allocWSNodes(nodes), 1);
    ASSERT_EQ(nodes.size(), 128u);
    EXPECT_EQ(nodes[0].next, 0);
    for (int i = 1; i < 127; ++i) ASSERT_EQ(nodes[i].next, i + 1);
    EXPECT_EQ(nodes[127].next, 0);

    // Grows from 128 to 192 and returns the head of the new stretch, although nodes 1 to 127 were
    // never used here. The function does not look for free nodes, so the caller keeps the head of
    // the list itself and calls again only when that list is used up.
    EXPECT_EQ(Watershed::allocWSNodes(nodes), 128);
    ASSERT_EQ(nodes.size(), 192u);
    EXPECT_EQ(nodes[128].next, 129);
    EXPECT_EQ(nodes[191].next, 0);
}
