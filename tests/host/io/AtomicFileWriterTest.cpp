#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/io/AtomicFileWriter.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;

// A write whose process is killed before it commits leaves nothing where the file system writes
// unnamed files; elsewhere it leaves a temporary file, which the next write of the same file
// removes. Either way, once the next write is done the folder holds that file alone.
TEST(AtomicFileWriter, AWriteKilledHalfWayLeavesNothingOnceTheNextWriteIsDone) {
    Testing::TemporaryFolder const folder("kalvenor-atomic-writer");
    std::string const target = folder.path("out.raw");
    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFileWriter writer(target);
        std::string const block(1 << 20, 'x');
        for (int i = 0; i < 4; ++i) writer.write(block);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    int const unnamed = ::open(folder.folder().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (unnamed >= 0) {
        ::close(unnamed);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{});
    }

    AtomicFileWriter next(target);
    next.write("done");
    ASSERT_TRUE(next.commit()) << next.error();
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"out.raw"});
}
