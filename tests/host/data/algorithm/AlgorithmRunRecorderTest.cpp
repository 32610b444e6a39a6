/*
 * Checks that run reports reach whichever recorder is installed at that moment and are dropped
 * otherwise. Reports go through a static call, so the test makes them before a recorder exists,
 * while one is alive and while a second has been refused. The names kept at the end show which
 * calls counted.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/properties/Configurable.h"
#include "host/core/properties/Parameter.h"
#include "host/data/algorithm/AlgorithmRunRecorder.h"

using namespace Kalvenor;

namespace {

struct Step : Configurable {
    Parameter<int> size{"size", 3, this};
};

}  // namespace

TEST(AlgorithmRunRecorder, RecordsRunsInOrderOnlyWhileInstalled) {
    Step step;
    AlgorithmRunRecorder::report("Before", step);
    EXPECT_FALSE(AlgorithmRunRecorder::active());
    {
        AlgorithmRunRecorder recorder;
        EXPECT_TRUE(AlgorithmRunRecorder::active());
        // Differs from the default of 3, so the 9 read back below must come from the settings
        // reported with the first run.
        step.size.setValue(9);
        AlgorithmRunRecorder::report("First", step);
        AlgorithmRunRecorder::report("Second", Properties{{"inside", 1}});
        {
            // A second recorder is refused and takes nothing away from the first.
            Log::ScopedCapture capture;
            AlgorithmRunRecorder other;
            EXPECT_TRUE(capture.contains("Another algorithm run recorder", Log::Error));
            AlgorithmRunRecorder::report("Third", step);
            EXPECT_TRUE(other.runs().empty());
        }
        // The refused recorder has been destroyed by now, and its end must not uninstall the first
        // one.
        EXPECT_TRUE(AlgorithmRunRecorder::active());
        EXPECT_EQ(recorder.classNames(), (std::vector<std::string>{"First", "Second", "Third"}));
        int size = 0;
        EXPECT_TRUE(recorder.runs()[0].settings.param("size", size));
        EXPECT_EQ(size, 9);
    }
    EXPECT_FALSE(AlgorithmRunRecorder::active());
}
