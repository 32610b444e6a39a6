/*
 * Merges rows of labels by taking the larger label at each voxel, and checks which inputs are
 * refused. An algorithm is built from a list of image sets, directly or through createCompatible,
 * then compute() runs, status() tells the outcome with 0 for success, and takeOutput() hands over
 * the result.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/core/log/Log.h"
#include "host/data/model/DataList.h"
#include "host/imageproc/LabelsOperationsAlgorithm.h"
#include "tests/host/imageproc/FrameValues.h"

using namespace Kalvenor;
using Testing::elements;
using Testing::filledSet;

namespace {

using Values = std::vector<double>;

// Builds a set of one row, as wide as `values` is long. The values end up as unsigned char, so
// they must lie in 0 to 255.
std::unique_ptr<SharedImageSet> labelRow(Values const& values, int variant) {
    return filledSet<unsigned char>(
        {int(values.size()), 1, 1}, [&](int x, int, int) { return values[std::size_t(x)]; }, variant);
}

}  // namespace

TEST(LabelsOperationsAlgorithm, UnionByMaximumKeepsEveryLabelAndGivesOverlapsTheLarger) {
    auto inner = labelRow({1, 0, 0, 0}, 0);
    auto outer = labelRow({0, 253, 0, 253}, 1);
    auto third = labelRow({0, 0, 4, 7}, 2);
    Algorithm* created = nullptr;
    ASSERT_TRUE(LabelsOperationsAlgorithm::createCompatible(DataList({inner.get(), outer.get(), third.get()}),
                                                            &created));
    // createCompatible hands back a raw pointer that the caller owns, so it goes into a unique_ptr
    // at once.
    std::unique_ptr<Algorithm> algorithm(created);
    algorithm->compute();
    ASSERT_EQ(algorithm->status(), 0);
    auto result = algorithm->takeOutput().extractFirstImage();
    ASSERT_TRUE(result);
    // The last voxel has 0, 253 and 7 and keeps 253, whatever the order of the maps.
    EXPECT_EQ(elements(*result->mem(0)), (Values{1, 253, 4, 253}));
    EXPECT_EQ(result->modality(), Data::LABEL);
    EXPECT_EQ(result->matrix(), inner->matrix());
    EXPECT_EQ(elements(*inner->mem(0)), (Values{1, 0, 0, 0}));
}

TEST(LabelsOperationsAlgorithm, RefusesMapsOfOtherGeometryAndUnknownOperations) {
    auto first = labelRow({1, 0}, 0);
    auto longer = labelRow({1, 0, 0}, 0);
    LabelsOperationsAlgorithm mismatched({first.get(), longer.get()});
    Log::ScopedCapture capture;
    mismatched.compute();
    EXPECT_EQ(mismatched.status(), 2);
    EXPECT_TRUE(mismatched.takeOutput().empty());

    LabelsOperationsAlgorithm unknown({first.get()});
    unknown.setOperation(1);
    unknown.compute();
    EXPECT_EQ(unknown.status(), 2);
    // Counted before the next case runs, so it covers the mismatched size and the unknown
    // operation.
    EXPECT_EQ(capture.count("", Log::Error), 2);

    LabelsOperationsAlgorithm missing({first.get(), nullptr});
    missing.compute();
    // A null input has a status of its own, apart from the 2 of the refusals above.
    EXPECT_EQ(missing.status(), 3);
    EXPECT_FALSE(LabelsOperationsAlgorithm::createCompatible(DataList(), nullptr));
}
