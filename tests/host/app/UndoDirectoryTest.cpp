/*
 * Checks the life of the folders in which runs keep undo levels, named after the process id below
 * a common root. A UndoDirectory creates its folder at construction, after clearing those of ended
 * runs, and removes it with its content at destruction, so the tests use inner scopes to look at
 * the disk during and after its life. The clearing is also called directly, on real folders, files
 * and links in a temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/app/UndoDirectory.h"
#include "host/core/log/Log.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;
namespace fs = std::filesystem;

TEST(UndoDirectory, EachRunGetsAPrivateFolderThatGoesAtTheEnd) {
    Testing::TemporaryFolder temporary("undo-directory");
    std::string const root = temporary.path("cache/undo");
    std::string const pid = std::to_string(::getpid());
    std::string path;
    {
        UndoDirectory directory(root);
        ASSERT_TRUE(directory.isValid());
        path = directory.path();
        EXPECT_EQ(path, root + "/" + pid);
        // The mask drops special bits such as set-group-id, which a folder may inherit from its
        // parent; the rest must be exactly 0700.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(path + "/1.bin") << "level";
    }
    EXPECT_FALSE(fs::exists(path)) << "removed with its files";
    EXPECT_TRUE(fs::exists(root));
}

TEST(UndoDirectory, AFolderLeftByAnEarlierRunIsKept) {
    Testing::TemporaryFolder temporary("undo-directory");
    std::string const root = temporary.path("undo");
    // Named after this very process, as if an earlier run had had the same id. The plain name is
    // taken, so the new folder gets the suffix "-1".
    std::string const left = root + "/" + std::to_string(::getpid());
    fs::create_directories(left);
    std::ofstream(left + "/3.bin") << "history of a crashed run";
    {
        UndoDirectory directory(root);
        EXPECT_EQ(directory.path(), left + "-1");
    }
    EXPECT_TRUE(fs::exists(left + "/3.bin"));
    EXPECT_FALSE(fs::exists(left + "-1"));
}

TEST(UndoDirectory, WithoutAFolderUndoStaysInMemory) {
    Log::ScopedCapture capture;
    UndoDirectory none("");
    EXPECT_FALSE(none.isValid());
    Testing::TemporaryFolder temporary("undo-directory");
    std::ofstream(temporary.path("file")) << "in the way";
    // The root is a regular file here, so no folder can be made below it. With the empty root
    // above that makes two failures, each logged once.
    UndoDirectory blocked(temporary.path("file"));
    EXPECT_FALSE(blocked.isValid());
    EXPECT_EQ(capture.count("undo levels stay in memory only", Log::Error), 2);
    EXPECT_FALSE(UndoDirectory::defaultRoot().empty());
}

namespace {

/// The id of a process that has ended (a child that exited and was reaped).
pid_t endedProcess() {
    // The child leaves by _exit, which skips the exit handlers and stream buffers it inherited
    // from the test program. Waiting for it matters too, as an unreaped child would still hold its
    // process id.
    pid_t const child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

}  // namespace

TEST(UndoDirectory, FoldersOfKilledRunsGoAtTheNextStartAndNothingElse) {
    Testing::TemporaryFolder temporary("undo-directory");
    std::string const root = temporary.path("undo");
    std::string const outside = temporary.path("outside");
    fs::create_directories(outside + "/kept");
    std::ofstream(outside + "/kept/record.txt") << "not undo data";
    pid_t const ended = endedProcess();
    // The second id is for a link and a file that are named like run folders but must stay.
    pid_t const endedToo = endedProcess();
    std::string const dead = root + "/" + std::to_string(ended);
    std::string const deadSecond = root + "/" + std::to_string(ended) + "-2";
    std::string const own = root + "/" + std::to_string(::getpid());
    // The parent process is alive during the test, so its id stands for another run that is still
    // going.
    std::string const running = root + "/" + std::to_string(::getppid());
    for (std::string const& folder : {dead + "/brush", deadSecond, own, running, root + "/cache"})
        fs::create_directories(folder);
    std::ofstream(dead + "/brush/1.bin") << "level";
    // Links inside a folder that goes are removed as links; links in the undo folder stay.
    fs::create_directory_symlink(outside + "/kept", dead + "/brush/elsewhere");
    fs::create_directory_symlink(outside + "/kept", root + "/" + std::to_string(endedToo));
    std::ofstream(root + "/" + std::to_string(endedToo) + "-1") << "a file, not a run's folder";

    // The two are `dead` and `deadSecond`: a suffix such as "-2" does not hide the process id in
    // front of it.
    EXPECT_EQ(UndoDirectory::removeFoldersOfEndedRuns(root), 2);
    EXPECT_FALSE(fs::exists(dead));
    EXPECT_FALSE(fs::exists(deadSecond));
    for (std::string const& kept :
         {own, running, root + "/cache", root + "/" + std::to_string(endedToo) + "-1"})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Asks about the link itself, whereas fs::exists would follow it to its target.
    EXPECT_TRUE(fs::is_symlink(root + "/" + std::to_string(endedToo)));
    EXPECT_TRUE(fs::exists(outside + "/kept/record.txt")) << "a link was followed out of the undo folder";

    // A new run's folder clears the folders of ended runs too.
    fs::create_directories(dead);
    {
        UndoDirectory directory(root);
        EXPECT_FALSE(fs::exists(dead));
    }

    // An undo folder that is itself a link is not looked into.
    std::string const linkedRoot = temporary.path("linked-undo");
    // This folder bears the id of an ended process, so it would be removed if the linked root were
    // followed; the result 0 and the check after it show that it is not.
    fs::create_directories(outside + "/" + std::to_string(ended));
    fs::create_directory_symlink(outside, linkedRoot);
    EXPECT_EQ(UndoDirectory::removeFoldersOfEndedRuns(linkedRoot), 0);
    EXPECT_TRUE(fs::exists(outside + "/" + std::to_string(ended)));
    // A root that does not exist is no error and simply counts 0.
    EXPECT_EQ(UndoDirectory::removeFoldersOfEndedRuns(temporary.path("missing")), 0);
}
