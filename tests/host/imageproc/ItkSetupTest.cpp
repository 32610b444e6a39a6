#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "host/core/log/Log.h"
#include "host/core/threading/ParallelTeam.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"
#include "host/testing/ProcessThreads.h"
#include "host/testing/ThreadRoomLimit.h"

using namespace Kalvenor;

namespace {

constexpr char const* kRefusal = "Starting the image filters' threads needs";

/// In a child process that has not used the toolkit yet: limits the address space to what the child
/// maps plus room for `stacks` thread stacks, then dilates a small label map, which starts the
/// toolkit's thread pool. Ends with 0 when the dilation gave its result (`expectResult`) or failed
/// without one, a refusal for want of memory counted and logged once; in either case it returned.
[[noreturn]] void dilateUnderALimit(double stacks, bool expectResult) {
    TypedImage<unsigned char> labels(Eigen::Vector3i(16, 16, 16));
    labels.fill(0);
    labels.setValue(1, 8, 8, 8);
    if (!Testing::limitToThreadRoom(stacks)) std::_Exit(2);
    std::uint64_t const refusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    std::unique_ptr<MemImage> const dilated = ItkOperations::morphology(
        labels, ItkOperations::Dilate, Eigen::Vector3i(1, 1, 1), ItkOperations::Ball);
    int const refused = expectResult ? 0 : 1;
    bool const counted = MemoryBudget::refusals() == refusals + std::uint64_t(refused) &&
                         log.count(kRefusal, Log::Error) == refused;
    std::_Exit(bool(dilated) == expectResult && counted ? 0 : 3);
}

/// In a child process that has not used the toolkit yet, with room for `stacks` thread stacks: the
/// pool started ahead of a run's memory check leaves nothing for the check to count (`starts`), or
/// leaves it the room of one thread and the spare one, counting and logging no refusal itself.
[[noreturn]] void prepareBeforeCheckUnderALimit(double stacks, bool starts) {
    if (!Testing::limitToThreadRoom(stacks)) std::_Exit(2);
    std::uint64_t const refusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    std::uint64_t const need = ItkSetup::prepareBeforeCheck().bytes();
    std::uint64_t const expected = starts ? 0 : 2 * Threading::ThreadStacks::systemDefault();
    bool const quiet = MemoryBudget::refusals() == refusals && log.count("", Log::Error) == 0;
    std::_Exit(need == expected && quiet ? 0 : 3);
}

/// In a child process that has not used the toolkit yet and whose further threads the system
/// refuses (a limit on the user's processes reached): every start of the pool is refused, said
/// once and counted each time, and makes nothing, so that the next one is refused alike; a filter
/// run fails without a result. A pool started part-way would have ended the process.
[[noreturn]] void prepareWithoutThreads() {
    constexpr char const* kThreadsRefused =
        "Could not start the image filters' threads: Resource temporarily unavailable";
    TypedImage<unsigned char> labels(Eigen::Vector3i(16, 16, 16));
    labels.fill(0);
    if (!Testing::refuseFurtherThreads()) std::_Exit(2);
    std::uint64_t const refusals = Threading::ThreadStacks::refusals();
    std::uint64_t const memoryRefusals = MemoryBudget::refusals();
    Log::ScopedCapture log;
    int refused = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        try {
            if (attempt < 2)
                ItkSetup::prepare();
            else
                ItkSetup::prepareBeforeCheck();
        } catch (Threading::ThreadStacks::Refused const& error) {
            refused += std::string(error.what()) == kThreadsRefused ? 1 : 0;
        }
    }
    std::unique_ptr<MemImage> const dilated = ItkOperations::morphology(
        labels, ItkOperations::Dilate, Eigen::Vector3i(1, 1, 1), ItkOperations::Ball);
    bool const said = log.count(kThreadsRefused, Log::Error) == 4 && log.count("", Log::Error) == 4 &&
                      Threading::ThreadStacks::refusals() == refusals + 4 &&
                      MemoryBudget::refusals() == memoryRefusals;
    std::_Exit(refused == 3 && !dilated && said ? 0 : 3);
}

}  // namespace

// Under a limit on the user's processes (`ulimit -u`) that leaves no thread to start, the toolkit's
// pool is refused before it starts any thread, each time it is asked for; the process goes on.
TEST(ItkSetup, APoolTheSystemWouldNotStartIsRefusedEveryTime) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(prepareWithoutThreads(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// The toolkit's pool starts its threads with the first filter, for the life of the process; a pool
// that fails to start one of them ends the process. Close to its limits, the process runs the
// toolkit on the threads it has room for, and with room for none the filter fails as a refusal for
// want of memory: under a large stack-size limit no smaller input would help.
TEST(ItkSetup, TheToolkitStartsTheThreadsTheProcessHasRoomFor) {
    // A fresh process for each child: a forked one would inherit the threads' state of this one.
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dilateUnderALimit(3.5, true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(dilateUnderALimit(0.5, false), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

// A run that checks its memory starts the pool first, so that its check sees what the pool's threads
// took, or counts the room the pool lacks, so that its check refuses the run.
TEST(ItkSetup, APoolStartedAheadOfACheckLeavesTheCheckWhatItLacks) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(prepareBeforeCheckUnderALimit(3.5, true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(prepareBeforeCheckUnderALimit(0.5, false), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

namespace {

/// Label maps of `size` with single voxels of 1 at every `step` voxels along each axis from 2, and
/// the number of voxels that their dilation by the ball of radius 1 sets: 19 for each voxel (the
/// voxel, its 6 face and 12 edge neighbours).
std::unique_ptr<TypedImage<unsigned char>> scatteredVoxels(Eigen::Vector3i const& size, int step,
                                                           std::size_t& dilatedVoxels) {
    auto labels = std::make_unique<TypedImage<unsigned char>>(size);
    labels->fill(0);
    dilatedVoxels = 0;
    for (int z = 2; z < size.z() - 2; z += step)
        for (int y = 2; y < size.y() - 2; y += step)
            for (int x = 2; x < size.x() - 2; x += step) {
                labels->setValue(1, x, y, z);
                dilatedVoxels += 19;
            }
    return labels;
}

/// Whether `image` is a dilation result with `voxels` voxels set.
bool setVoxels(MemImage const* image, std::size_t voxels) {
    if (!image) return false;
    std::size_t set = 0;
    for (std::uint64_t i = 0; i < image->elementCount(); ++i) set += image->element(i) != 0.0 ? 1 : 0;
    return set == voxels;
}

/// In a child process that has not used the toolkit yet, where the `nth` thread start from now on
/// fails as one that the system refuses after the check said it would start (another program of
/// the user took the room meanwhile): the first dilation starts the filters' threads. The first start
/// refused, the run is refused (said and counted) and nothing is left made; a later one is refused,
/// and the run goes on with the workers started before it, which run filters of more work units
/// than themselves. Once the starts are no longer refused, a run that was refused runs. Ends with 0
/// when so, after the process's end has destroyed the toolkit's and the host's globals.
[[noreturn]] void dilateWithTheNthStartRefused(int nth) {
    constexpr char const* kThreadsRefused =
        "Could not start the image filters' threads: Resource temporarily unavailable";
    std::size_t single = 0, scattered = 0;
    auto const one = scatteredVoxels(Eigen::Vector3i(16, 16, 16), 32, single);
    auto const many = scatteredVoxels(Eigen::Vector3i(96, 96, 40), 6, scattered);
    auto const dilate = [](MemImage const& labels) {
        return ItkOperations::morphology(labels, ItkOperations::Dilate, Eigen::Vector3i(1, 1, 1),
                                         ItkOperations::Ball);
    };
    std::size_t const threadsBefore = Testing::threadIds().size();
    std::uint64_t const refusals = Threading::ThreadStacks::refusals();
    Log::ScopedCapture log;
    bool expected = true;
    {
        Threading::ThreadStacks::FailingStart const failing(nth);
        // One work unit: the filter's run starts no thread of its own.
        std::unique_ptr<MemImage> const first = dilate(*one);
        int const starts = failing.starts();
        int const workers = int(Testing::threadIds().size() - threadsBefore);
        if (nth == 1) {
            expected = starts == 1 && workers == 0 && !first && log.count(kThreadsRefused, Log::Error) == 1 &&
                       Threading::ThreadStacks::refusals() == refusals + 1;
        } else {
            expected = workers == (starts >= nth ? nth - 1 : starts) && setVoxels(first.get(), single) &&
                       log.count("", Log::Error) == 0;
            // Four work units, more than one worker takes.
            Threading::ParallelTeam::Fixed const team(4);
            std::unique_ptr<MemImage> const second = dilate(*many);
            expected = expected && setVoxels(second.get(), scattered);
        }
    }
    std::unique_ptr<MemImage> const later = dilate(*one);
    expected = expected && setVoxels(later.get(), single);
    std::exit(expected ? 0 : 3);
}

}  // namespace

// The filters' threads start one at a time, and the system may refuse one even after the check
// said it would start (another program of the user starting processes): then the threads started
// before it are kept and run the filters, or, with none started, the run is refused and a later run
// tries again. The toolkit's own pool would have destroyed the threads it started (an abort), or
// kept the pool it freed (a crash at the next filter or at the end of the process).
TEST(ItkSetup, AThreadStartRefusedAfterTheCheckLeavesTheThreadsStartedBefore) {
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int nth = 1; nth <= 4; ++nth)
        EXPECT_EXIT(dilateWithTheNthStartRefused(nth), ::testing::ExitedWithCode(0), "") << "start " << nth;
    GTEST_FLAG_SET(death_test_style, style);
}
