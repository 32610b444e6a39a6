#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/algorithm/AlgorithmUtils.h"
#include "tests/host/app/ExpectLog.h"
#include "tests/host/app/FakeAlgorithm.h"

using namespace Kalvenor;
using Testing::FakeAlgorithm;

TEST(Algorithm, StartsWithStatusMinusOneAndNoProgress) {
    FakeAlgorithm algorithm;
    EXPECT_EQ(algorithm.status(), -1);
    EXPECT_EQ(algorithm.progress(), nullptr);
    EXPECT_FALSE(algorithm.survivesDataDeletion());
    EXPECT_TRUE(algorithm.factoryInfo().id.empty());
}

TEST(Algorithm, KeepsItsInputAndFactoryInfo) {
    Testing::FakeData item;
    FakeAlgorithm algorithm(DataList({&item}));
    ASSERT_EQ(algorithm.input().size(), 1);
    EXPECT_EQ(algorithm.input()[0], &item);
    algorithm.setFactoryInfo({"Seg.Fake", "Fake", DataList({&item})});
    EXPECT_EQ(algorithm.factoryInfo().id, "Seg.Fake");
    EXPECT_EQ(algorithm.factoryInfo().name, "Fake");
    EXPECT_EQ(algorithm.factoryInfo().data.size(), 1);
}

TEST(Algorithm, LoadDefaultsRestoresParametersAndAnnounces) {
    FakeAlgorithm algorithm;
    algorithm.count.setValue(7);
    algorithm.name.setValue("other");
    int announcements = 0;
    algorithm.parametersChanged.connect(nullptr, [&] { ++announcements; });
    algorithm.loadDefaults();
    EXPECT_EQ(algorithm.count.value(), 3);
    EXPECT_EQ(algorithm.name.value(), "first");
    EXPECT_EQ(announcements, 1);
}

TEST(AlgorithmUtils, ExecuteReturnsOutputsForSuccessStatuses) {
    for (int status : {0, -1}) {
        FakeAlgorithm algorithm;
        algorithm.resultStatus = status;
        algorithm.outputCount = 2;
        Log::ScopedCapture capture;
        auto output = AlgorithmUtils::execute(algorithm, nullptr);
        ASSERT_TRUE(output.has_value()) << status;
        EXPECT_EQ(output->size(), 2);
        EXPECT_EQ(algorithm.computeCount, 1);
        EXPECT_TRUE(capture.entries().empty());
    }
}

TEST(AlgorithmUtils, ExecuteLogsFailureAndReturnsNothing) {
    for (int status : {1, 2, 3}) {
        FakeAlgorithm algorithm;
        algorithm.resultStatus = status;
        Log::ScopedCapture capture;
        EXPECT_FALSE(AlgorithmUtils::execute(algorithm, nullptr).has_value());
        Testing::expectOnlyLogEntry(
            capture, Log::Error, "AlgorithmUtils",
            "Execution of algorithm failed, returned status code: " + std::to_string(status));
    }
}

// A cancelled run is no failure: it hands out nothing and closes with a line that says so, after
// what the run logged, whether the host's runner or a panel of its own ran it.
TEST(AlgorithmUtils, ACancelledRunClosesWithALineThatSaysSo) {
    FakeAlgorithm algorithm;
    algorithm.resultStatus = AlgorithmUtils::kCancelledStatus;
    {
        Log::ScopedCapture capture;
        EXPECT_FALSE(AlgorithmUtils::execute(algorithm, nullptr).has_value());
        Testing::expectOnlyLogEntry(capture, Log::Info, "AlgorithmUtils", "The run was cancelled");
    }
    algorithm.setFactoryInfo({"Test.Fake", "Fake Algorithm", {}});
    Log::ScopedCapture capture;
    AlgorithmUtils::compute(algorithm);
    Testing::expectOnlyLogEntry(capture, Log::Info, "AlgorithmUtils", "Fake Algorithm was cancelled");
}

// A panel's run that finished closes with the last line it logged, or with one that says it finished
// when it logged none: the window's status bar, which shows the latest line, no longer shows an
// earlier run's outcome. The host's runner, which the command line uses, adds no such line.
TEST(AlgorithmUtils, APanelsFinishedRunClosesWithItsOwnLineOrOneThatSaysSo) {
    struct Case {
        int status;
        std::string line;
        std::vector<std::string> logged;
    };
    Case const cases[] = {
        {0, "", {"Fake Algorithm finished"}},
        {-1, "", {"Fake Algorithm finished"}},
        {0, "Radius 3 mm", {"Radius 3 mm"}},
        {2, "", {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " \"" + c.line + "\"");
        FakeAlgorithm algorithm;
        algorithm.setFactoryInfo({"Test.Fake", "Fake Algorithm", {}});
        algorithm.resultStatus = c.status;
        algorithm.line = c.line;
        Log::ScopedCapture capture;
        AlgorithmUtils::compute(algorithm);
        std::vector<std::string> logged;
        for (Log::Entry const& entry : capture.entries()) logged.push_back(entry.text);
        EXPECT_EQ(logged, c.logged);
    }
    FakeAlgorithm algorithm;
    algorithm.setFactoryInfo({"Test.Fake", "Fake Algorithm", {}});
    Log::ScopedCapture capture;
    EXPECT_TRUE(AlgorithmUtils::execute(algorithm, nullptr).has_value());
    EXPECT_TRUE(capture.entries().empty());
}

// Memory that runs out inside a run fails that run; it never ends the process.
TEST(AlgorithmUtils, ExecuteTurnsAnAllocationFailureIntoAFailedRun) {
    struct Case {
        char const* name;
        std::exception_ptr thrown;
        int statusBefore;
        int statusAfter;
    };
    Case const cases[] = {
        {"allocation", std::make_exception_ptr(std::bad_alloc()), 0, 1},
        {"array length", std::make_exception_ptr(std::bad_array_new_length()), -1, 1},
        {"container length", std::make_exception_ptr(std::length_error("vector")), 0, 1},
        {"failure status kept", std::make_exception_ptr(std::bad_alloc()), 2, 2},
    };
    for (Case const& c : cases) {
        FakeAlgorithm algorithm;
        algorithm.resultStatus = c.statusBefore;
        algorithm.thrown = c.thrown;
        Log::ScopedCapture capture;
        EXPECT_FALSE(AlgorithmUtils::execute(algorithm, nullptr).has_value()) << c.name;
        EXPECT_EQ(algorithm.status(), c.statusAfter) << c.name;
        EXPECT_EQ(capture.count("Memory allocation failed", Log::Error), 1) << c.name;
        EXPECT_EQ(capture.count("returned status code: " + std::to_string(c.statusAfter), Log::Error), 1)
            << c.name;
    }
}

// A thread that the system refuses to start inside a run (std::thread throws "Resource temporarily
// unavailable" under a limit on processes) refuses that run, said and counted as refusals of
// threads are, whether the run asked first or not; it never ends the process. Other system errors
// are not the host's to turn into a refusal.
TEST(AlgorithmUtils, ExecuteTurnsARefusedThreadIntoARefusedRun) {
    struct Case {
        char const* name;
        std::exception_ptr thrown;
        char const* line;  ///< the one error line besides the failed status, none when empty
    };
    std::error_code const unavailable = std::make_error_code(std::errc::resource_unavailable_try_again);
    Case const cases[] = {
        {"a thread started without asking", std::make_exception_ptr(std::system_error(unavailable)),
         "Could not start the run's threads: Resource temporarily unavailable"},
        {"threads refused and said where they were asked for",
         std::make_exception_ptr(Threading::ThreadStacks::Refused(unavailable, "Could not start the pool")),
         ""},
    };
    for (Case const& c : cases) {
        FakeAlgorithm algorithm;
        algorithm.thrown = c.thrown;
        std::uint64_t const refusals = Threading::ThreadStacks::refusals();
        Log::ScopedCapture capture;
        EXPECT_FALSE(AlgorithmUtils::execute(algorithm, nullptr).has_value()) << c.name;
        EXPECT_EQ(algorithm.status(), 1) << c.name;
        bool const said = *c.line != '\0';
        EXPECT_EQ(capture.count("", Log::Error), said ? 2 : 1) << c.name;  // and the status's line
        if (said) {
            EXPECT_EQ(capture.count(c.line, Log::Error), 1) << c.name;
        }
        EXPECT_EQ(Threading::ThreadStacks::refusals(), refusals + (said ? 1 : 0)) << c.name;
        EXPECT_FALSE(capture.contains("Memory allocation failed")) << c.name;
    }
    FakeAlgorithm other;
    other.thrown =
        std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied)));
    EXPECT_THROW(AlgorithmUtils::compute(other), std::system_error);
}

TEST(AlgorithmUtils, ComputeReportsWhetherTheRunEndedNormally) {
    FakeAlgorithm algorithm;
    EXPECT_TRUE(AlgorithmUtils::compute(algorithm));
    EXPECT_EQ(algorithm.status(), 0);
    algorithm.thrown = std::make_exception_ptr(std::bad_alloc());
    Log::ScopedCapture capture;
    EXPECT_FALSE(AlgorithmUtils::compute(algorithm));
    EXPECT_EQ(algorithm.status(), 1);
    Testing::expectOnlyLogEntry(capture, Log::Error, "AlgorithmUtils", "Memory allocation failed");
}
