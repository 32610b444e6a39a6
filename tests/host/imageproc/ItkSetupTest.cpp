#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "host/core/threading/ThreadStacks.h"
#include "host/core/util/MemoryBudget.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ItkOperations.h"
#include "host/imageproc/ItkSetup.h"

using namespace Kalvenor;

namespace {

/// In a child process that has not used the toolkit yet: limits the address space to what the child
/// maps plus room for `stacks` thread stacks, then dilates a small label map, which starts the
/// toolkit's thread pool. Ends with 0 when the dilation gave its result (`expectResult`) or failed
/// without one, but in either case returned.
[[noreturn]] void dilateUnderALimit(double stacks, bool expectResult) {
    TypedImage<unsigned char> labels(Eigen::Vector3i(16, 16, 16));
    labels.fill(0);
    labels.setValue(1, 8, 8, 8);
    std::uint64_t const used = MemoryBudget::measure().addressSpaceUsed;
    auto const bytes = rlim_t(double(used) + stacks * double(Threading::ThreadStacks::systemDefault()));
    rlimit const tight{bytes, bytes};
    if (used == 0 || ::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    std::unique_ptr<MemImage> const dilated = ItkOperations::morphology(
        labels, ItkOperations::Dilate, Eigen::Vector3i(1, 1, 1), ItkOperations::Ball);
    std::_Exit(bool(dilated) == expectResult ? 0 : 3);
}

}  // namespace

// The toolkit's pool starts its threads with the first filter, for the life of the process; a pool
// that fails to start one of them ends the process. Close to its limits, the process runs the
// toolkit on the threads it has room for, and with room for none the filter fails as memory running
// out would.
TEST(ItkSetup, TheToolkitStartsTheThreadsTheProcessHasRoomFor) {
    // A fresh process for each child: a forked one would inherit the threads' state of this one.
    std::string const style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(dilateUnderALimit(3.5, true), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(dilateUnderALimit(0.5, false), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}
