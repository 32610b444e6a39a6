/*
 * Tests the helper that checks an input list, creates an algorithm, hands it settings and
 * progress, runs it and turns its status into outputs or a log entry. The tests do not hold the
 * algorithm themselves, so a scripted one takes its behaviour from a global record and writes back
 * what it saw. The fixture resets that record before each test and checks after it that no
 * instance is left alive. Within a test the record carries over from run to run, so creation
 * counts add up.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "fiducials/AlgorithmUtils.h"
#include "host/core/progress/Progress.h"
#include "host/core/properties/Parameter.h"
#include "host/data/image/SharedImageSet.h"
#include "host/testing/ImageFixtures.h"
#include "tests/host/app/ExpectLog.h"

using namespace Kalvenor;

namespace {

/// What the next `ScriptedAlgorithm` does, and what the runs left behind.
struct Script {
    int status = 0;
    int outputs = 1;
    bool throws = false;
    bool compatible = true;
    bool outputsInputFrames = false;  ///< hands back sets holding the input's own frames
    // Stays -1 until the predicate is called, which tells a call with an empty list (0) from no
    // call.
    int listSize = -1;                ///< size of the list the predicate saw
    int live = 0;                     ///< algorithms alive now
    int created = 0;
    int seenCount = -1;  ///< "count" when computing
    Progress* seenProgress = nullptr;
};
Script script;

/// A host-style algorithm class whose predicate, status, outputs and failures follow `script`.
class ScriptedAlgorithm : public Algorithm {
public:
    explicit ScriptedAlgorithm(DataList input) : Algorithm(std::move(input)) {
        ++script.live;
        ++script.created;
    }
    ~ScriptedAlgorithm() override { --script.live; }

    static bool createCompatible(DataList const& data, Algorithm** algorithm) {
        // Noted before the refusal, so the size is known for refused lists too.
        script.listSize = data.size();
        if (!script.compatible) return false;
        // A null `algorithm` asks for the answer alone; otherwise the caller receives a raw
        // pointer that it has to delete.
        if (algorithm) *algorithm = new ScriptedAlgorithm(data);
        return true;
    }

    void compute() override {
        script.seenCount = count.value();
        script.seenProgress = progress();
        if (script.throws) throw std::runtime_error("compute failed");
        // A scripted -1 sets nothing, so the run ends with the status the base class began with.
        if (script.status != -1) setStatus(script.status);
        for (int i = 0; i < script.outputs; ++i) {
            auto set = std::make_unique<SharedImageSet>();
            // The set shares the frame with the input instead of copying it, which is the
            // situation `BorrowedImagesNeverLeaveInTheOutputs` needs.
            if (script.outputsInputFrames)
                for (int k = 0; k < input().size(); ++k)
                    set->add(static_cast<SharedImageSet*>(input()[k])->getShared(0));
            m_output.add(std::move(set));
        }
    }
    OwningDataList takeOutput() override { return std::move(m_output); }

    Parameter<int> count{"count", 3, this};

private:
    OwningDataList m_output;
};

class AlgorithmRunner : public ::testing::Test {
protected:
    void SetUp() override { script = Script(); }
    // Runs after the body of each test, including those that end early on a failed assertion, so a
    // leaked algorithm is reported there as well.
    void TearDown() override { EXPECT_EQ(script.live, 0) << "every run deletes its algorithm"; }

    std::unique_ptr<SharedImageSet> input = Testing::makeImageSet(UnsignedShort, {4, 3, 1});
    // The list holds a plain pointer; `input` keeps the ownership and has to outlive the run.
    DataList list() const { return DataList({input.get()}); }
};

}  // namespace

TEST_F(AlgorithmRunner, SuccessStatusesReturnTheOutputs) {
    struct Case {
        int status;
        int outputs;
    } const cases[] = {{0, 2}, {-1, 1}, {0, 0}, {-1, 0}};
    // Both success codes are tried with and without outputs, since an empty result must stay
    // distinct from a failed run.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.status);
        script.status = c.status;
        script.outputs = c.outputs;
        Log::ScopedCapture capture;
        std::optional<OwningDataList> result =
            AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties());
        ASSERT_TRUE(result.has_value()) << "an engaged list, empty when nothing was produced";
        EXPECT_EQ(result->size(), c.outputs);
        EXPECT_TRUE(capture.entries().empty());
    }
}

TEST_F(AlgorithmRunner, FailureStatusesLogTheirCodeAndReturnNothing) {
    // -2 is included because -1 counts as success: a check for negative codes in general would let
    // it through.
    for (int status : {1, 2, 1000, -2}) {
        script.status = status;
        Log::ScopedCapture capture;
        EXPECT_FALSE(AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties()).has_value());
        Testing::expectOnlyLogEntry(
            capture, Log::Error, "AlgorithmUtils",
            "Execution of algorithm failed, returned status code: " + std::to_string(status));
    }
    // One algorithm per status: the record is not reset inside the loop.
    EXPECT_EQ(script.created, 4);
}

TEST_F(AlgorithmRunner, IncompatibleListsCreateNothing) {
    script.compatible = false;
    Log::ScopedCapture capture;
    EXPECT_FALSE(AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties()).has_value());
    Testing::expectOnlyLogEntry(capture, Log::Error, "AlgorithmUtils",
                                "Called execute with incompatible input data list.");
    EXPECT_EQ(script.created, 0);
}

TEST_F(AlgorithmRunner, AnExceptionDeletesTheAlgorithmAndReachesTheCaller) {
    script.throws = true;
    EXPECT_THROW(AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties()), std::runtime_error);
    EXPECT_EQ(script.created, 1);
    // Checked here as well as in `TearDown`, right after the exception has passed through the
    // helper.
    EXPECT_EQ(script.live, 0);
}

TEST_F(AlgorithmRunner, SettingsAndProgressReachTheAlgorithm) {
    Progress progress;
    ASSERT_TRUE(AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties{{"count", 7}}, &progress));
    EXPECT_EQ(script.seenCount, 7);
    EXPECT_EQ(script.seenProgress, &progress);

    // The second run passes neither a count nor a progress, so the 7 and the pointer of the first
    // must not linger.
    ASSERT_TRUE(AlgorithmUtils::execute<ScriptedAlgorithm>(list(), Properties()));
    EXPECT_EQ(script.seenCount, 3) << "absent keys keep the algorithm's own values";
    EXPECT_EQ(script.seenProgress, nullptr);
}

TEST_F(AlgorithmRunner, ImageVectorsSkipNullsAndLendTheImages) {
    std::shared_ptr<SharedImage> first = Testing::rampFrame<unsigned short>(4, 3);
    std::shared_ptr<SharedImage> second = Testing::rampFrame<unsigned short>(4, 3, 1, 1, 100.0);
    ASSERT_TRUE(AlgorithmUtils::execute<ScriptedAlgorithm>({nullptr, first.get(), nullptr, second.get()},
                                                           Properties()));
    // Two of the four entries are null, leaving two images.
    EXPECT_EQ(script.listSize, 2);
    EXPECT_EQ(first.use_count(), 1) << "the caller still owns its images alone";
    EXPECT_EQ(second.use_count(), 1);

    ASSERT_TRUE(AlgorithmUtils::execute<ScriptedAlgorithm>({nullptr}, Properties()));
    EXPECT_EQ(script.listSize, 0) << "only nulls give the predicate an empty list";
}

TEST_F(AlgorithmRunner, BorrowedImagesNeverLeaveInTheOutputs) {
    script.outputsInputFrames = true;
    auto image = Testing::rampFrame<unsigned short>(4, 3, 1, 1, 5.0);
    std::optional<OwningDataList> result =
        AlgorithmUtils::execute<ScriptedAlgorithm>(std::vector<SharedImage*>{image.get()}, Properties());
    ASSERT_TRUE(result.has_value());
    std::unique_ptr<SharedImageSet> output = result->extractFirstImage();
    ASSERT_TRUE(output);
    ASSERT_EQ(output->size(), 1);
    EXPECT_NE(output->get(0), image.get()) << "the output holds a copy";
    EXPECT_EQ(image.use_count(), 1);
    // Dropping the last owner first means that an output still pointing at the caller's frame
    // could not pass the reads below by luck.
    image.reset();
    // The copy stays readable after the caller's image is gone.
    auto const* values = dynamic_cast<TypedImage<unsigned short> const*>(output->mem(0));
    ASSERT_NE(values, nullptr);
    // The ramp was built with 5.0 and reads 6 one pixel along x, so the pixel values were copied
    // and not just the size.
    EXPECT_EQ(values->value(1, 0), 6);
    EXPECT_EQ(output->matrix(0), Testing::nonIdentityMatrix());
}
