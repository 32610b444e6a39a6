#include <gtest/gtest.h>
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
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_all);
        std::ofstream(path + "/1.bin") << "level";
    }
    EXPECT_FALSE(fs::exists(path)) << "removed with its files";
    EXPECT_TRUE(fs::exists(root));
}

TEST(UndoDirectory, AFolderLeftByAnEarlierRunIsKept) {
    Testing::TemporaryFolder temporary("undo-directory");
    std::string const root = temporary.path("undo");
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
    UndoDirectory blocked(temporary.path("file"));
    EXPECT_FALSE(blocked.isValid());
    EXPECT_EQ(capture.count("undo levels stay in memory only", Log::Error), 2);
    EXPECT_FALSE(UndoDirectory::defaultRoot().empty());
}
