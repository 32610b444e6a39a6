/*
 * Runs the image operations on tiny hand-filled sets and compares stored elements with values
 * worked out by hand, then configures a small operation to check how settings are read. The image
 * tests build a set, pass a clone to process() and read frames back, so the source stays available
 * for comparison. Refused input shows up as a null result, while a bad required setting throws.
 * Log messages are checked through a scoped capture, which has to exist before the call that logs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/ml/AdvancedParameter.h"
#include "host/ml/ArgMaxOperation.h"
#include "host/ml/MakeFloatOperation.h"
#include "host/ml/NormalizeNormalOperation.h"
#include "host/ml/ParamException.h"
#include "host/ml/ReferenceImageDataComponent.h"
#include "host/ml/ResampleToInputOperation.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

/// A set of `frames` frames of `pixelType` and `channels`, element e of frame f holding
/// values[f][e]; frame f placed with the non-identity matrix f.
std::unique_ptr<SharedImageSet> setOf(int pixelType, Eigen::Vector3i const& dims, int channels,
                                      std::vector<std::vector<double>> const& values) {
    // The outer size of `values` sets the frame count, so {{}} makes one frame into which nothing
    // is written; tests use it where the content does not matter. The inner lists are not checked
    // against the frame's element count, so a list must not be longer than the voxels times the
    // channels. Channels are interleaved: with two channels, {0, 100, 10, 100} is voxel 0 = (0,
    // 100) and voxel 1 = (10, 100).
    Testing::ImageSetOptions options;
    options.pixelType = pixelType;
    options.dims = dims;
    options.channels = channels;
    options.frames = int(values.size());
    auto set = Testing::makeImageSet(options);
    for (std::size_t f = 0; f < values.size(); ++f)
        for (std::size_t e = 0; e < values[f].size(); ++e) set->mem(int(f))->setElement(e, values[f][e]);
    return set;
}

// Returns the elements as stored, without applying shift and scale: a stored -4 in a frame with
// shift 10 and scale 2 is read as -4, not as -12.
std::vector<double> elementsOf(SharedImageSet const& set, int frame) {
    MemImage const* image = set.mem(frame);
    std::vector<double> values;
    for (std::uint64_t e = 0; e < image->elementCount(); ++e) values.push_back(image->element(e));
    return values;
}

/// An operation with one required and one optional setting, for the parameter template.
class SettingsOperation : public ML::Operation {
public:
    // The deprecated name can be added here because members are initialised before the constructor
    // body runs. The name given to the base class reappears in the log category "ML.Settings".
    SettingsOperation() : Operation("Settings") { optionalCount.addDeprecatedName("oldCount"); }
    // Both parameters receive `this`, which links them to the operation, so that configure() on
    // the operation fills them. The last argument says whether a missing key is an error.
    ML::AdvancedParameter<int, ML::Operation> requiredCount{"count", 1, this, true};
    ML::AdvancedParameter<int, ML::Operation> optionalCount{"optionalCount", 2, this, false};

protected:
    // The tests only call configure() on this class, so the copy made here is never examined.
    std::unique_ptr<SharedImageSet> apply(SharedImageSet const& input) const override {
        return input.clone();
    }
};

}  // namespace

TEST(MLOperations, MakeFloatConvertsEveryFrameToOriginalValues) {
    auto set = setOf(Short, {3, 2, 1}, 1, {{-4, 0, 1, 2, 3, 30000}, {7, 7, 7, 7, 7, 7}});
    for (int f = 0; f < 2; ++f) {
        // Original values follow from stored / scale - shift: -4 / 2 - 10 = -12, 1 / 2 - 10 = -9.5
        // and 30000 / 2 - 10 = 14990. After conversion the elements hold these values themselves,
        // so shift and scale must return to 0 and 1, or they would be applied twice.
        set->mem(f)->setShift(10.0);
        set->mem(f)->setScale(2.0);
    }
    set->setName("source");
    std::unique_ptr<SharedImageSet> result = ML::MakeFloatOperation().process(set->clone());
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(result->size(), 2);
    EXPECT_EQ(result->name(), "source");
    for (int f = 0; f < 2; ++f) {
        EXPECT_EQ(result->img(f)->pixelType(), Float);
        EXPECT_TRUE(result->matrix(f).isApprox(set->matrix(f)));
        EXPECT_EQ(result->mem(f)->shift(), 0.0);
        EXPECT_EQ(result->mem(f)->scale(), 1.0);
    }
    EXPECT_EQ(elementsOf(*result, 0), (std::vector<double>{-12, -10, -9.5, -9, -8.5, 14990}));
    EXPECT_EQ(elementsOf(*set, 0)[0], -4.0) << "the input is not changed";
}

TEST(MLOperations, NormalizeNormalGivesZeroMeanAndUnitDeviationOverTheWholeSet) {
    // Two frames: values 1, 2, 3 and 4, 5, 6 (mean 3.5, deviation sqrt(35/12)).
    auto set = setOf(Float, {3, 1, 1}, 1, {{1, 2, 3}, {4, 5, 6}});
    // Passes a shared_ptr, where the later calls hand over a unique_ptr, so both ways of calling
    // process() are used.
    std::shared_ptr<SharedImageSet> result =
        ML::NormalizeNormalOperation(false, 0.0f).process(std::shared_ptr<SharedImageSet>(set->clone()));
    ASSERT_NE(result, nullptr);
    // The deviation divides by the number of values, not by one less: the squared distances from
    // 3.5 add up to 17.5, and 17.5 / 6 = 35 / 12. Statistics taken per frame would give both
    // frames the same result, whereas here the last element becomes 2.5 / 1.708 = 1.464.
    double const deviation = std::sqrt(35.0 / 12.0);
    for (int f = 0; f < 2; ++f)
        for (int e = 0; e < 3; ++e)
            EXPECT_NEAR(elementsOf(*result, f)[std::size_t(e)], (f * 3 + e + 1 - 3.5) / deviation, 1e-6);

    // A constant set is only centred; with epsilon the divisor is deviation + epsilon.
    auto constant = setOf(Float, {2, 1, 1}, 1, {{5, 5}});
    auto centred = ML::NormalizeNormalOperation(false, 0.0f).process(constant->clone());
    EXPECT_EQ(elementsOf(*centred, 0), (std::vector<double>{0, 0}));
    auto pair = setOf(Float, {2, 1, 1}, 1, {{0, 2}});
    // Mean 1 and deviation 1 with epsilon 1 give the divisor 2, so 0 and 2 become -0.5 and 0.5.
    auto damped = ML::NormalizeNormalOperation(false, 1.0f).process(pair->clone());
    EXPECT_EQ(elementsOf(*damped, 0), (std::vector<double>{-0.5, 0.5}));
}

TEST(MLOperations, NormalizeNormalLeavesNonFiniteValuesOutAndSetsThemToTheMean) {
    // The finite values are those of the first test (mean 3.5, deviation sqrt(35/12)); a NaN and
    // both infinities sit between them, in the set and per channel.
    double const deviation = std::sqrt(35.0 / 12.0);
    auto z = [&](double v) { return (v - 3.5) / deviation; };
    auto whole = setOf(Float, {4, 1, 1}, 1, {{1, NAN, 2, 3}, {4, INFINITY, 5, 6}, {-INFINITY, 0, 0, 0}});
    // The third frame's zeros are finite values too: mean and deviation over 1 .. 6 and three 0s.
    std::vector<double> const finite{1, 2, 3, 4, 5, 6, 0, 0, 0};
    // The mean must be complete before the squares are summed, hence two loops. Here it is 21 / 9
    // = 2.333, and the spread is sqrt(42 / 9) = 2.160.
    double mean = 0, squares = 0;
    for (double v : finite) mean += v / 9.0;
    for (double v : finite) squares += (v - mean) * (v - mean);
    double const spread = std::sqrt(squares / 9.0);
    auto result = ML::NormalizeNormalOperation(false, 0.0f).process(whole->clone());
    ASSERT_NE(result, nullptr);
    // The 0 entries stand where the input was not finite: after centring, the mean itself lies at
    // 0.
    std::vector<double> const expected[] = {
        {(1 - mean) / spread, 0, (2 - mean) / spread, (3 - mean) / spread},
        {(4 - mean) / spread, 0, (5 - mean) / spread, (6 - mean) / spread},
        {0, -mean / spread, -mean / spread, -mean / spread}};
    for (int f = 0; f < 3; ++f)
        for (std::size_t e = 0; e < 4; ++e)
            EXPECT_NEAR(elementsOf(*result, f)[e], expected[f][e], 1e-6) << f << " " << e;

    // Per channel: channel 0 holds 1 .. 6 and a NaN, channel 1 only non-finite values.
    auto channels =
        setOf(Float, {7, 1, 1}, 2, {{1, NAN, 2, INFINITY, 3, NAN, NAN, -INFINITY, 4, NAN, 5, NAN, 6, NAN}});
    auto perChannel = ML::NormalizeNormalOperation(true, 0.0f).process(channels->clone());
    ASSERT_NE(perChannel, nullptr);
    std::vector<double> const values = elementsOf(*perChannel, 0);
    // Listed in the interleaved order of the input, so the odd places belong to channel 1. That
    // channel has no finite value to take a mean from and still has to come out as 0, not NaN.
    std::vector<double> const perChannelExpected{z(1), 0, z(2), 0, z(3), 0, 0, 0, z(4), 0, z(5), 0, z(6), 0};
    for (std::size_t e = 0; e < values.size(); ++e) EXPECT_NEAR(values[e], perChannelExpected[e], 1e-6) << e;
}

TEST(MLOperations, NormalizeNormalPerChannelUsesEachChannelsOwnStatistics) {
    // Channel 0 holds 0, 10; channel 1 holds 100, 100.
    auto set = setOf(Float, {2, 1, 1}, 2, {{0, 100, 10, 100}});
    auto result = ML::NormalizeNormalOperation(true, 0.0f).process(set->clone());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(elementsOf(*result, 0), (std::vector<double>{-1, 0, 1, 0}));
}

TEST(MLOperations, ArgMaxWritesTheIndexOfTheLargestChannel) {
    // Three voxels of three channels: winner 1, a tie between 0 and 2 (first wins), NaN never wins.
    auto set = setOf(Float, {3, 1, 1}, 3, {{0.1, 0.7, 0.2, 0.4, 0.2, 0.4, 0.3, NAN, 0.6}});
    auto labels = ML::ArgMaxOperation({}, std::nullopt).process(set->clone());
    ASSERT_NE(labels, nullptr);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    EXPECT_EQ(labels->img(0)->pixelType(), UnsignedByte);
    EXPECT_EQ(labels->img(0)->channels(), 1);
    EXPECT_EQ(elementsOf(*labels, 0), (std::vector<double>{1, 0, 2}));
    EXPECT_TRUE(labels->matrix(0).isApprox(set->matrix(0)));

    // The labels replace the channel indices, and a voxel whose largest value is below the
    // threshold gets 0. The winners 0.7 and 0.6 pass and become 20 and 30. As no label in the list
    // is 0, the middle voxel's 0 can only come from the threshold, not from channel 0.
    auto mapped = ML::ArgMaxOperation({10, 20, 30}, 0.5).process(set->clone());
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(elementsOf(*mapped, 0), (std::vector<double>{20, 0, 30})) << "0.4 lies below the threshold";
}

TEST(MLOperations, ArgMaxRefusesIndicesThatDoNotFitEightBits) {
    Log::ScopedCapture capture;
    // With 257 channels the largest index is 256, one more than an unsigned byte can hold.
    auto wide = setOf(Float, {1, 1, 1}, 257, {{}});
    EXPECT_EQ(ML::ArgMaxOperation({}, std::nullopt).process(wide->clone()), nullptr);
    EXPECT_EQ(capture.count("Cannot write the index of 257 channels into an 8-bit label map", Log::Error), 1);
    // Read before the next refusals, which could append entries of their own and change what
    // back() returns.
    EXPECT_EQ(capture.entries().back().category, "ML.ArgMax");
    auto two = setOf(Float, {1, 1, 1}, 2, {{0, 1}});
    // A label list must have one entry per channel, and its entries must fit into eight bits: {1}
    // is too short for two channels, and 256 in the second list is too large.
    EXPECT_EQ(ML::ArgMaxOperation({1}, std::nullopt).process(two->clone()), nullptr);
    EXPECT_EQ(ML::ArgMaxOperation({1, 256}, std::nullopt).process(two->clone()), nullptr);
}

TEST(MLOperations, ResampleToInputPutsASetOntoTheGridOfItsReference) {
    // A 4 x 2 float set of 1 mm pixels holding 0, 1, 2, 3 per row, onto a 8 x 4 grid of 0.5 mm
    // pixels over the same extent and pose.
    auto coarse = setOf(Float, {4, 2, 1}, 1, {{0, 1, 2, 3, 0, 1, 2, 3}});
    coarse->get(0)->setSpacing(Eigen::Vector3d(1.0, 1.0, 1.0), true);
    auto reference = setOf(UnsignedByte, {8, 4, 1}, 1, {{}});
    reference->get(0)->setSpacing(Eigen::Vector3d(0.5, 0.5, 1.0), true);
    reference->setMatrix(coarse->matrix(0));
    // The component receives a plain pointer while `reference` keeps the ownership, so the
    // reference set has to outlive the call to process(). The clone passed on below must carry the
    // component along, as it is the only link to the target grid.
    coarse->components().add(std::make_unique<ML::ReferenceImageDataComponent>(reference.get()));

    std::shared_ptr<SharedImageSet> result =
        ML::ResampleToInputOperation().process(std::shared_ptr<SharedImageSet>(coarse->clone()));
    ASSERT_NE(result, nullptr);
    Image const* frame = result->img(0);
    EXPECT_EQ(frame->dimensions(), Eigen::Vector3i(8, 4, 1));
    // Only the grid comes from the reference; the pixel type stays that of the input, although the
    // reference holds unsigned bytes.
    EXPECT_EQ(frame->pixelType(), Float);
    EXPECT_TRUE(frame->spacing().isApprox(Eigen::Vector3d(0.5, 0.5, 1.0)));
    EXPECT_TRUE(result->matrix(0).isApprox(reference->matrix(0)));
    // Fine pixel 3 lies at coarse position 1.25: 1.25 by linear interpolation.
    EXPECT_NEAR(result->mem(0)->element(3), 1.25, 1e-5);
    EXPECT_EQ(result->components().get<ML::ReferenceImageDataComponent>(), nullptr);

    // Opened after the successful run, so that the count covers the orphan's message alone.
    Log::ScopedCapture capture;
    auto orphan = setOf(Float, {2, 2, 1}, 1, {{}});
    EXPECT_EQ(ML::ResampleToInputOperation().process(orphan->clone()), nullptr);
    EXPECT_EQ(capture.count("names no reference image", Log::Error), 1);
}

TEST(MLOperations, ReferenceComponentsAreOnePerListAndNeverEqual) {
    auto first = setOf(Float, {2, 2, 1}, 1, {{}});
    auto second = setOf(Float, {2, 2, 1}, 1, {{}});
    auto target = setOf(Float, {2, 2, 1}, 1, {{}});
    auto* added = target->components().add(std::make_unique<ML::ReferenceImageDataComponent>(first.get()));
    auto* again = target->components().add(std::make_unique<ML::ReferenceImageDataComponent>(second.get()));
    EXPECT_EQ(added, again) << "the second assigns into the first";
    EXPECT_EQ(target->components().size(), 1u);
    EXPECT_EQ(added->reference(), second.get());
    EXPECT_EQ(added->id(), "ReferenceImageDataComponent");
    auto copy = added->clone();
    EXPECT_EQ(static_cast<ML::ReferenceImageDataComponent&>(*copy).reference(), second.get());
    // The copy points to the same reference set, and the two still compare as unequal.
    EXPECT_FALSE(added->equals(*copy));
    Properties saved;
    added->configuration(&saved);
    // The pointer leaves no trace in saved properties, so a reference cannot be restored from
    // them.
    EXPECT_TRUE(saved.params().empty());
}

TEST(MLAdvancedParameter, ReadsItsKeyAndThrowsForMissingOrUnreadableSettings) {
    SettingsOperation operation;
    Properties good;
    good.setParam("count", 5);
    operation.configure(&good);
    EXPECT_EQ(operation.requiredCount.value(), 5);
    EXPECT_EQ(operation.optionalCount.value(), 2) << "optional and absent: unchanged";

    Log::ScopedCapture capture;
    Properties missing;
    try {
        operation.configure(&missing);
        FAIL() << "no exception";
    } catch (ML::ParamException const& error) {
        EXPECT_STREQ(error.what(), "Missing required configure parameter 'count'");
    }
    EXPECT_EQ(capture.count("Missing required configure parameter 'count'", Log::Error), 1);
    EXPECT_EQ(capture.entries().back().category, "ML.Settings");

    Properties unreadable;
    unreadable.setParam("count", std::string("many"));
    // The inner handler checks the message and rethrows, because EXPECT_THROW has to see the
    // exception itself to check its type.
    EXPECT_THROW(
        {
            try {
                operation.configure(&unreadable);
            } catch (ML::ParamException const& error) {
                EXPECT_STREQ(error.what(), "Parameter 'count' could not be parsed, please check the syntax");
                throw;
            }
        },
        ML::ParamException);

    // The attribute "required" = "false" makes the key optional.
    operation.requiredCount.setAttribute("required", "false");
    EXPECT_NO_THROW(operation.configure(&missing));
    // Still the 5 from the first configure(): neither the failed attempts nor the absent key have
    // overwritten it.
    EXPECT_EQ(operation.requiredCount.value(), 5);
    EXPECT_NO_THROW(operation.configure(nullptr));
}

TEST(MLAdvancedParameter, DeprecatedNamesAreTriedFirstWithAWarning) {
    SettingsOperation operation;
    Properties settings;
    // The required key has to be present, otherwise configure() would throw before the deprecated
    // name could be judged.
    settings.setParam("count", 1);
    settings.setParam("oldCount", 7);
    settings.setParam("optionalCount", 8);
    Log::ScopedCapture capture;
    operation.configure(&settings);
    // Both names are set, to 7 and 8, so the value shows which one was taken: the deprecated name
    // wins over the current one.
    EXPECT_EQ(operation.optionalCount.value(), 7);
    EXPECT_EQ(capture.count("Using deprecated parameter 'oldCount'. Please use: 'optionalCount' instead.",
                            Log::Warning),
              1);
    EXPECT_EQ(capture.entries().back().category, "ML.Settings");
}
