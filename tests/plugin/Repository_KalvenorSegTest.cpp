/*
 * Tests the repository that holds the plug-in's shaders enciphered and deciphers them on query.
 * The fixture enciphers one short shader with a fixed key, and its tests cover lookup by name,
 * damaged data, a wrong key, split blocks and removal from the global registry. Two further tests
 * leave the fixture: one compares the built-in repository with the shader files in the source
 * tree, the other runs the build tool and deciphers what it wrote. Log captures show which
 * failures are reported and which stay silent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/app/PluginLoader.h"
#include "host/core/crypto/MonoCypher.h"
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "tests/host/app/ExpectLog.h"

using namespace Kalvenor;

namespace {

std::array<unsigned char, 32> const testKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// Contains main(), which the build tool test searches for to prove that no plain text reaches the
// generated source.
std::string const shaderText = "#version 330 core\nout vec4 color;\nvoid main() { color = vec4(1.0); }\n";

std::string text(ByteBuffer const& buffer) {
    return std::string(buffer.view().asStringView());
}

// Binary mode keeps line ends as they are, so the result can be compared byte by byte. A file that
// cannot be opened gives an empty string.
std::string readFile(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path sourceFolder() {
    return KALVENOR_SOURCE_DIR;
}

/// A repository over one test shader, enciphered the way the build stores shaders.
class RepositoryFixture : public ::testing::Test {
protected:
    RepositoryFixture()
        : block(Cryptography::MonoCypher::encrypt(ByteBufferView(std::string_view(shaderText)), testKey)),
          repository({{"Test.frag", block.data(), block.size()}}, testKey) {}
    // Must stay declared before repository: members are initialized in this order, and the
    // repository's entry is built from the block's address and size.
    ByteBuffer block;
    Repository_KalvenorSeg repository;
};

}  // namespace

TEST_F(RepositoryFixture, ServesBareNamesOnly) {
    EXPECT_EQ(repository.name(), "KalvenorSeg");
    EXPECT_TRUE(repository.contains("Test.frag"));
    // The prefix with the repository's name belongs to Resource::load, as used further down; the
    // repository itself knows the bare name.
    EXPECT_FALSE(repository.contains("KalvenorSeg/Test.frag"));
    EXPECT_FALSE(repository.contains("test.frag"));
    // Started before the queries, so it also covers the prefixed name: asking for something
    // unknown is no error and leaves no log entry.
    Log::ScopedCapture capture;
    auto plain = repository.query("Test.frag");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text(*plain), shaderText);
    EXPECT_FALSE(repository.query("KalvenorSeg/Test.frag").has_value());
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(RepositoryFixture, UnknownNameIsSilentlyEmpty) {
    Log::ScopedCapture capture;
    EXPECT_FALSE(repository.contains("Missing.frag"));
    EXPECT_FALSE(repository.query("Missing.frag").has_value());
    EXPECT_TRUE(capture.entries().empty());
}

TEST_F(RepositoryFixture, TwoQueriesGiveEqualIndependentBuffers) {
    auto first = repository.query("Test.frag");
    auto second = repository.query("Test.frag");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // Equal content at different addresses: each caller gets a buffer of its own.
    EXPECT_NE(first->data(), second->data());
    // Overwrites the first result; the query that follows must still give the unchanged shader.
    first->data()[0] = 'X';
    EXPECT_EQ(text(*repository.query("Test.frag")), shaderText) << "nothing is cached";
}

TEST_F(RepositoryFixture, TamperedBlockGivesTheErrorLine) {
    ByteBuffer tampered = block;
    // Flipping a single bit in the middle is enough to make deciphering fail. The change is made
    // on a copy, so the fixture's block stays intact.
    tampered.data()[tampered.size() / 2] ^= 0x01;
    Repository_KalvenorSeg damaged({{"LabelPainter.frag", tampered.data(), tampered.size()}}, testKey);
    Log::ScopedCapture capture;
    EXPECT_TRUE(damaged.contains("LabelPainter.frag")) << "contains does not decipher";
    // A damaged resource gives an empty result like an unknown one; the log entry checked next is
    // what tells the two apart.
    EXPECT_FALSE(damaged.query("LabelPainter.frag").has_value());
    Testing::expectOnlyLogEntry(
        capture, Log::Error, "Core.Resource.Repository",
        "Error during decryption of resource LabelPainter.frag from repository KalvenorSeg");
}

TEST_F(RepositoryFixture, WrongKeyFailsLikeTampering) {
    auto otherKey = testKey;
    // Changes the first key byte from 1 to 254 and leaves the other 31 as they are.
    otherKey[0] ^= 0xff;
    Repository_KalvenorSeg other({{"Test.frag", block.data(), block.size()}}, otherKey);
    Log::ScopedCapture capture;
    EXPECT_FALSE(other.query("Test.frag").has_value());
    // Exactly one entry is expected for the one failed query.
    EXPECT_EQ(capture.count("Error during decryption of resource Test.frag from repository KalvenorSeg",
                            Log::Error),
              1);
}

TEST_F(RepositoryFixture, BlocksOfOneResourceAreJoinedInOrder) {
    // The text was enciphered as a whole and then cut, so the parts must be joined before
    // deciphering. With an odd size the second part takes the extra byte: 101 would split into 50
    // and 51.
    std::size_t const half = block.size() / 2;
    Repository_KalvenorSeg split(
        {{"Test.frag", block.data(), half}, {"Test.frag", block.data() + half, block.size() - half}},
        testKey);
    auto plain = split.query("Test.frag");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text(*plain), shaderText);
}

TEST_F(RepositoryFixture, LeavesTheRegistryWhenDestroyed) {
    auto owned = std::make_unique<Repository_KalvenorSeg>(
        std::vector<StoredResource>{{"Test.frag", block.data(), block.size()}}, testKey);
    Resource::addRepository(owned.get());
    // This local hides the helper function of the same name, which is why the conversion is
    // written out below.
    auto text = Resource::load("KalvenorSeg/Test.frag");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(std::string(text->view().asStringView()), shaderText);
    // Kept for comparing after the object is gone; it is not dereferenced.
    auto const* address = owned.get();
    // Destroying the repository has to take it off the registry by itself, as there is no explicit
    // removal here. Otherwise the registry would keep a dangling pointer.
    owned.reset();
    auto all = Resource::repositories();
    EXPECT_EQ(std::find(all.begin(), all.end(), address), all.end());
}

TEST(Repository_KalvenorSeg, BuiltInRepositoryServesExactlyTheShaderFilesOfTheSourceTree) {
    char const* names[] = {"GlIsolineRenderer.frag",
                           "GlLabelRenderer.frag",
                           "LabelPainter.frag",
                           "LabelPainterDrawLine.frag",
                           "LabelPainterMerge.frag",
                           "LabelPainterThreshold.frag",
                           "StructuresViewOtherLabelsMask.frag",
                           "ThresholdToolApply.frag",
                           "ThresholdToolPreview.frag",
                           "WatershedToolPreview.frag"};
    // Guards the loop below: with a wrong source folder each shader would look absent, and the
    // comparison would be against nothing.
    ASSERT_TRUE(std::filesystem::exists(sourceFolder() / "plugin" / "CMakeLists.txt")) << sourceFolder();
    auto const folder = sourceFolder() / "resources" / "KalvenorSeg";
    Repository_KalvenorSeg repository;
    Log::ScopedCapture capture;
    for (char const* name : names) {
        // The expectation follows the source tree: a listed shader without a file must be absent
        // from the repository too, and asking for it must not log anything.
        bool const present = std::filesystem::exists(folder / name);
        EXPECT_EQ(repository.contains(name), present) << name;
        auto plain = repository.query(name);
        EXPECT_EQ(plain.has_value(), present) << name;
        if (plain) {
            EXPECT_EQ(text(*plain), readFile(folder / name)) << name;
        }
    }
    EXPECT_TRUE(capture.entries().empty());
}

TEST(Repository_KalvenorSeg, BuildToolStoresBlocksThatDecipherToTheSource) {
    // The tool is expected in the same folder as the running test program.
    auto const tool = std::filesystem::path(PluginLoader::executableFolder()) / "kalvenor-encipher";
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool;
    // The process id in the name keeps test runs at the same time from sharing a folder.
    auto const work =
        std::filesystem::temp_directory_path() / ("kalvenor-encipher-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(work / "Test.frag", std::ios::binary) << shaderText;
    std::string key;
    for (unsigned char byte : testKey) {
        char hex[3];
        // Two digits with a leading zero, so 1 becomes 01 and 32 becomes 20, and the 32 key bytes
        // give 64 characters. The third place in the buffer is for the terminating zero.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        key += hex;
    }
    // The number after --entry comes back in the name of the generated array, KalvenorResource3.
    std::string const command = tool.string() + " --key " + key + " --output " + (work / "out.cpp").string() +
                                " --entry 3 Test.frag " + (work / "Test.frag").string();
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::string const generated = readFile(work / "out.cpp");
    std::string const opening = "unsigned char const KalvenorResource3[] = {";
    auto const begin = generated.find(opening);
    ASSERT_NE(begin, std::string::npos) << generated;
    auto const end = generated.find("};", begin);
    ASSERT_NE(end, std::string::npos);
    std::vector<std::uint8_t> values;
    // Reads the two hex digits after each 0x up to the closing brace, so 0x1f gives 31. When no
    // further 0x is found, the position is npos, which is larger than end and stops the loop as
    // well.
    for (auto at = generated.find("0x", begin); at < end; at = generated.find("0x", at + 2))
        values.push_back(std::uint8_t(std::stoi(generated.substr(at + 2, 2), nullptr, 16)));
    auto plain = Cryptography::MonoCypher::decrypt(ByteBufferView(values.data(), values.size()), testKey);
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(text(*plain), shaderText);
    // Besides the array, the tool must write the table entry that links the resource name to it.
    EXPECT_NE(generated.find("{\"Test.frag\", KalvenorResource3, sizeof KalvenorResource3}"),
              std::string::npos);
    EXPECT_EQ(generated.find("main()"), std::string::npos) << "no plain text in the generated source";

    // A key of four hex digits instead of 64 must make the tool fail, and it must not leave an
    // output file behind.
    EXPECT_NE(
        std::system(
            (tool.string() + " --key 1234 --output " + (work / "bad.cpp").string() + " 2>/dev/null").c_str()),
        0);
    EXPECT_FALSE(std::filesystem::exists(work / "bad.cpp"));
    std::filesystem::remove_all(work);
}
