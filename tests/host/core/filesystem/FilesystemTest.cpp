/*
 * Tests path splitting, directory creation and scanning, and file removal. The tests that touch
 * the disk work below a QTemporaryDir, which deletes its content when it goes out of scope.
 * Failures show as return values: false, an empty list, or a size of -1.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "host/core/filesystem/Filesystem.h"

using namespace Kalvenor::Filesystem;

TEST(Filesystem, PathNameParts) {
    struct Case {
        char const* path;
        char const* fileName;
        char const* baseName;
        char const* extension;
    };
    // The extension starts after the last dot, so "b.tar.gz" splits into "b.tar" and "gz". A
    // leading dot starts none, and a trailing slash leaves all parts empty.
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

    // Each stream is a temporary that closes at the end of its statement, so the four bytes are in
    // the file before its size is read.
    for (char const* name : {"2.bin", "10.bin", "1.txt"})
        std::ofstream((nested.path() / name).string()) << "data";
    Directory(nested.path() / "sub").createRecursive();

    // ByName compares characters, not numbers: "10.bin" comes before "2.bin". An empty pattern
    // lists everything, the subdirectory included.
    std::vector<std::string> names;
    for (Path const& entry : nested.scan("", Directory::ByName)) names.push_back(entry.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"1.txt", "10.bin", "2.bin", "sub"}));
    names.clear();
    // The ? stands for one character, so *.b?n takes both .bin files and leaves out 1.txt and sub.
    for (Path const& entry : nested.scan("*.b?n", Directory::ByName)) names.push_back(entry.fileName());
    EXPECT_EQ(names, (std::vector<std::string>{"10.bin", "2.bin"}));
    EXPECT_TRUE(Directory(root / "missing").scan().empty());

    Path file = nested.path() / "2.bin";
    EXPECT_TRUE(file.exists());
    EXPECT_TRUE(file.isFile());
    EXPECT_FALSE(nested.path().isFile());
    File handle(file);
    EXPECT_EQ(handle.size(), 4);
    // Only the first remove succeeds; afterwards the same handle reports a missing file, with size
    // -1.
    EXPECT_TRUE(handle.remove());
    EXPECT_FALSE(handle.exists());
    EXPECT_FALSE(handle.remove());
    EXPECT_EQ(handle.size(), -1);
    EXPECT_FALSE(File(nested.path() / "sub").remove());  // a directory is not a file
}

TEST(Filesystem, PrivateDirectoriesAreOpenToTheirOwnerOnly) {
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    Path root(temp.path().toStdString());
    Directory nested(root / "parent" / "private");
    ASSERT_TRUE(nested.createPrivate());
    // Masked to the read, write and execute bits of owner, group and others, so set-id and sticky
    // bits do not disturb the comparison.
    auto const mode = [](Path const& path) {
        return std::filesystem::status(path.string()).permissions() & std::filesystem::perms::all;
    };
    // Exactly 0700: nothing for group or others. The missing parent was created on the way.
    EXPECT_EQ(mode(nested.path()), std::filesystem::perms::owner_all);
    EXPECT_TRUE(Directory(root / "parent").exists());

    // An existing directory is taken as it is; a file in the way is not a directory.
    EXPECT_TRUE(nested.createPrivate());
    std::ofstream((root / "file").string()) << "data";
    EXPECT_FALSE(Directory(root / "file").createPrivate());
    EXPECT_FALSE(Directory(Path("")).createPrivate());
}
