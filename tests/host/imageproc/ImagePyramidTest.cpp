#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "host/data/image/SharedImage.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ImagePyramid.h"
#include "host/testing/ImageBuilders.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using namespace Kalvenor::Testing;

namespace {

/// A frame of type T with values from `value` and a non-identity pose.
template <typename T, typename Fn>
std::shared_ptr<SharedImage> frame(Eigen::Vector3i const& dims, Fn value) {
    auto image = makeMemImage(Utils::pixelTypeId<T>(), dims);
    fillPixels(static_cast<TypedImage<T>&>(*image), value);
    auto shared = std::make_shared<SharedImage>(std::move(image));
    shared->setMatrix(nonIdentityMatrix(1));
    return shared;
}

template <typename T>
TypedImage<T> const& typed(SharedImage* level) {
    return static_cast<TypedImage<T> const&>(*level->mem());
}

}  // namespace

// Halved sizes round up and stop once nothing can shrink; the count says how many levels exist.
TEST(ImagePyramid, BuildsLevelsUntilNothingShrinks) {
    struct Case {
        Eigen::Vector3i dims;
        bool halveSlices;
        int asked;
        int built;
        Eigen::Vector3i lastDims;
    };
    for (Case const& c : {Case{{9, 4, 1}, true, 3, 3, {3, 1, 1}}, Case{{9, 4, 1}, true, 10, 5, {1, 1, 1}},
                          Case{{6, 6, 5}, true, 3, 3, {2, 2, 2}}, Case{{6, 6, 5}, false, 3, 3, {2, 2, 5}},
                          Case{{1, 1, 1}, true, 4, 1, {1, 1, 1}}, Case{{5, 5, 1}, true, 0, 1, {5, 5, 1}}}) {
        auto image = frame<float>(c.dims, [](int, int, int) { return 1.0; });
        ImagePyramid pyramid(image.get(), false, true, c.halveSlices);
        EXPECT_EQ(pyramid.createLevels(c.asked), c.built) << c.dims.transpose();
        EXPECT_EQ(pyramid.level(c.built - 1)->descriptor().dimensions(), c.lastDims) << c.dims.transpose();
        EXPECT_EQ(pyramid.level(c.built), nullptr);
    }
    ImagePyramid none(nullptr, false, true, true);
    EXPECT_EQ(none.createLevels(3), 0);
    EXPECT_EQ(none.level(0), nullptr);
}

// Averaging takes the mean of the covered pixels (a partial block at an odd border too); label
// subsampling takes the first covered pixel and never mixes values.
TEST(ImagePyramid, AveragesOrSubsamplesLabels) {
    auto image = frame<unsigned char>({5, 2, 1}, [](int x, int y, int) { return x + 10 * y; });
    ImagePyramid averaged(image.get(), false, true, true);
    ASSERT_EQ(averaged.createLevels(2), 2);
    auto const& mean = typed<unsigned char>(averaged.level(1));
    ASSERT_EQ(mean.dimensions(), Eigen::Vector3i(3, 1, 1));
    EXPECT_EQ(mean.value(0, 0), 6);  // (0 + 1 + 10 + 11) / 4 = 5.5 rounds to 6
    EXPECT_EQ(mean.value(1, 0), 8);  // (2 + 3 + 12 + 13) / 4 = 7.5 rounds to 8
    EXPECT_EQ(mean.value(2, 0), 9);  // (4 + 14) / 2

    ImagePyramid labels(image.get(), true, true, true);
    ASSERT_EQ(labels.createLevels(2), 2);
    auto const& first = typed<unsigned char>(labels.level(1));
    EXPECT_EQ(first.value(0, 0), 0);
    EXPECT_EQ(first.value(1, 0), 2);
    EXPECT_EQ(first.value(2, 0), 4);
}

// A coarse pixel sits in the world where the fine pixels it covers average, odd sizes included.
TEST(ImagePyramid, PlacesLevelsWhereTheirPixelsCoverTheImage) {
    auto image = frame<float>({7, 4, 3}, [](int, int, int) { return 0.0; });
    ImagePyramid pyramid(image.get(), false, true, true);
    ASSERT_EQ(pyramid.createLevels(3), 3);
    SharedImage* fine = pyramid.level(0);
    SharedImage* coarse = pyramid.level(1);
    EXPECT_EQ(coarse->descriptor().spacing, Eigen::Vector3d(1.0, 1.5, 2.5));
    for (Eigen::Vector3d const& k :
         {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 1, 1), Eigen::Vector3d(2, 0, 1)}) {
        Eigen::Vector3d const covered = 2.0 * k + Eigen::Vector3d::Constant(0.5);
        EXPECT_LT((coarse->pixelToWorld(k) - fine->pixelToWorld(covered)).norm(), 1e-9) << k.transpose();
    }
    EXPECT_LT((pyramid.level(2)->pixelToWorld({0, 0, 0}) - fine->pixelToWorld({1.5, 1.5, 1.5})).norm(), 1e-9);
}

// Propagating up interpolates linearly between coarse pixel centres: a ramp stays a ramp inside
// the image, the border clamps, and the shared first level is the caller's frame.
TEST(ImagePyramid, PropagatesLinearlyIntoTheFinerLevel) {
    auto image = frame<float>({8, 2, 1}, [](int x, int, int) { return x; });
    ImagePyramid pyramid(image.get(), false, true, true);
    ASSERT_EQ(pyramid.createLevels(2), 2);
    EXPECT_EQ(pyramid.level(0), image.get());
    auto& coarse = static_cast<TypedImage<float>&>(*pyramid.level(1)->mem());
    EXPECT_FLOAT_EQ(coarse.value(1, 0), 2.5f);
    coarse.fill(0.0f);
    for (int x = 0; x < 4; ++x) coarse.setValue(float(10 * x), x, 0);
    pyramid.propagateUp(1);
    auto const& fine = typed<float>(image.get());
    float const expected[8] = {0, 2.5f, 7.5f, 12.5f, 17.5f, 22.5f, 27.5f, 30};
    for (int x = 0; x < 8; ++x) EXPECT_FLOAT_EQ(fine.value(x, 1), expected[x]) << x;
    EXPECT_TRUE(image->isMemNewer());

    pyramid.propagateUp(0);  // no level above level 0: nothing happens
    pyramid.propagateUp(2);
}

// Without sharing, level 0 is a copy: propagating into it leaves the caller's frame alone.
TEST(ImagePyramid, CopiesTheFirstLevelWhenNotShared) {
    auto image = frame<float>({4, 4, 1}, [](int, int, int) { return 3.0; });
    ImagePyramid pyramid(image.get(), false, false, true);
    ASSERT_EQ(pyramid.createLevels(2), 2);
    EXPECT_NE(pyramid.level(0), image.get());
    static_cast<TypedImage<float>&>(*pyramid.level(1)->mem()).fill(9.0f);
    pyramid.propagateUp(1);
    EXPECT_FLOAT_EQ(typed<float>(pyramid.level(0)).value(2, 2), 9.0f);
    EXPECT_FLOAT_EQ(typed<float>(image.get()).value(2, 2), 3.0f);
}

// Every propagated pixel is exactly the coarse level's linear value at the pixel's position (fine
// pixel p at coarse coordinate (p - 0.5) / 2 on a halved axis): odd and even sizes, volumes with
// and without halved slices, several channels, and integer pixels rounded to nearest.
TEST(ImagePyramid, PropagatedPixelsAreTheCoarseLinearValues) {
    struct Case {
        Eigen::Vector3i dims;
        int channels;
        bool halveSlices;
    };
    auto check = [](auto zero, Case const& c) {
        using T = decltype(zero);
        auto image = makeMemImage(Utils::pixelTypeId<T>(), c.dims, c.channels);
        auto shared = std::make_shared<SharedImage>(std::move(image));
        ImagePyramid pyramid(shared.get(), false, true, c.halveSlices);
        ASSERT_EQ(pyramid.createLevels(2), 2);
        auto& coarse = static_cast<TypedImage<T>&>(*pyramid.level(1)->mem());
        for (std::size_t i = 0; i < coarse.elementCount(); ++i)
            coarse.pointer()[i] = T(std::fmod(double(i) * 37.3 + 0.71, 200.0) - 40.0);
        pyramid.propagateUp(1);
        auto const& fine = typed<T>(shared.get());
        Eigen::Vector3i const size = coarse.dimensions();
        auto position = [&](int p, int axis) {
            return size[axis] != c.dims[axis] ? (double(p) - 0.5) / 2.0 : double(p);
        };
        for (int z = 0; z < c.dims.z(); ++z)
            for (int y = 0; y < c.dims.y(); ++y)
                for (int x = 0; x < c.dims.x(); ++x)
                    for (int k = 0; k < c.channels; ++k) {
                        double const expected =
                            coarse.linearValue(k, position(x, 0), position(y, 1), position(z, 2));
                        T const want = std::is_integral_v<T> ? T(std::round(expected)) : T(expected);
                        ASSERT_EQ(fine.value(x, y, z, k), want) << x << " " << y << " " << z << " " << k;
                    }
    };
    for (Case const& c : {Case{{7, 5, 1}, 1, true}, Case{{8, 6, 1}, 3, true}, Case{{5, 4, 3}, 1, true},
                          Case{{6, 7, 4}, 2, false}, Case{{1, 9, 5}, 1, true}}) {
        SCOPED_TRACE(c.dims.transpose());
        check(float(), c);
        check(double(), c);
        check(short(), c);
    }
}
