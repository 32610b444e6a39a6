#include "host/core/filesystem/Filesystem.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>

using namespace Kalvenor::Filesystem;

TEST(Filesystem, PathNameParts) {
    struct Case {
        char const* path;
        char const* fileName;
        char const* baseName;
        char const* extension;
    };
    for (Case const& c : {Case{"/a/b/12.bin", "12.bin", "12", "bin"},
                          Case{"/a/b.tar.gz", "b.tar.gz", "b.tar", "gz"}, Case{"noext", "noext", "noext", ""},
                          Case{"/a/.hidden", ".hidden", ".hidden", ""}, Case{"dir/", "", "", ""}}) {
        SCOPED_TRACE(c.path);
        Path path(c.path);
        EXPECT_EQ(path.fileName(), c.fileName);
        EXPECT_EQ(path.baseName(), c.baseName);
        EXPECT_EQ(path.extension(), c.extension);
    }
    EXPECT_EQ(Path("a//./b/c.txt").makeNative().string(), "a/b/c.txt");
    EXPECT_EQ((Path("a") / "b.txt").string(), "a/b.txt");
    EXPECT_EQ(Path("/a/b.txt").parentPath().string(), "/a");
}

TEST(Filesystem, DirectoryCreateScanAndFileRemove) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    Path root(temp.path().toStdString());
    Directory nested(root / "x" / "y");
    EXPECT_FALSE(nested.exists());
    EXPECT_TRUE(nested.createRecursive());
    EXPECT_TRUE(nested.exists());
    EXPECT_TRUE(nested.createRecursive());  // already there
    EXPECT_FALSE(Directory(Path("")).createRecursive());

    for (char const* name : {"2.bin", "10.bin", "1.txt"})
        std::ofstream((nested.path() / name).string()) << "data";
    Directory(nested.path() / "sub").createRecursive();

    std::vector<std::string> names;
    for (Path const& entry : nested.scan("", Directory::ByName)) names.push_back(entry.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"1.txt", "10.bin", "2.bin", "sub"}));
    names.clear();
    for (Path const& entry : nested.scan("*.b?n", Directory::ByName)) names.push_back(entry.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"10.bin", "2.bin"}));
    EXPECT_TRUE(Directory(root / "missing").scan().empty());

    Path file = nested.path() / "2.bin";
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(nested.path().isFile());
    File handle(file);
    EXPECT_EQ(handle.size(), 4);
    EXPECT_TRUE(handle.remove());
    EXPECT_FALSE(handle.exists());
    EXPECT_FALSE(handle.remove());
    EXPECT_EQ(handle.size(), -1);
    EXPECT_FALSE(File(nested.path() / "sub").remove());  // a directory is not a file
}
