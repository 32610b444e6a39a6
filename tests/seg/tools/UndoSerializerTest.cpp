/*
 * Checks how undo levels become bytes and come back, and how the serializer looks after a folder
 * of files named by id. The layout tests stay in memory: fileText builds a good file, its bytes
 * are cut or changed, and readIn must give back the level or nothing. The folder tests queue
 * writes or deletions, wait for the writer, then compare the file names, the restored ids and the
 * captured log messages. The wait has to come before a look at the folder, since queued work may
 * still be running until then.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <functional>

#include "UndoTestSupport.h"
#include "host/core/log/Log.h"
#include "host/testing/AllocationProbe.h"
#include "host/testing/TemporaryFolder.h"

using namespace Kalvenor;
using namespace Kalvenor::UndoTesting;
namespace fs = std::filesystem;

namespace {

/// A stream buffer that can only be read forward, as a pipe: it cannot tell its length.
class ForwardOnlyBuffer : public std::streambuf {
public:
    explicit ForwardOnlyBuffer(std::string bytes) : m_bytes(std::move(bytes)) {}

protected:
    // Hands out one byte per call through a one-character get area. The seek functions are not
    // overridden, so asking the stream for its position or length fails. to_int_type keeps a 0xFF
    // byte, which compressed blocks may hold, from being taken for end of file.
    int_type underflow() override {
        if (m_position >= m_bytes.size()) return traits_type::eof();
        m_current = m_bytes[m_position++];
        setg(&m_current, &m_current, &m_current + 1);
        return traits_type::to_int_type(m_current);
    }

private:
    std::string m_bytes;
    // Index of the next byte not yet handed out; it only grows, so a byte cannot be read twice.
    std::size_t m_position = 0;
    // Backs the get area. It must be a member because setg keeps pointers to it after underflow
    // returns.
    char m_current = 0;
};

// Reads from a stream that can tell its length, the counterpart to ForwardOnlyBuffer. An empty
// optional means the bytes were refused.
std::optional<UndoLevel> readFromBytes(std::string const& bytes) {
    std::istringstream stream(bytes);
    return UndoSerializer::readIn(stream);
}

class UndoSerializerTest : public ::testing::Test {
protected:
    /// Writes the levels through the serializer and waits for the files.
    void writeLevels(std::vector<UndoLevel> const& levels) {
        // These calls only queue the writes, so the files can be relied on only after the wait
        // below.
        for (UndoLevel const& level : levels) serializer.writeUndoFileAsync(level);
        serializer.waitUntilWriterFinished();
    }

    // Declared before the serializer on purpose: the serializer is built from this path, and
    // members are destroyed in reverse order, so the folder outlives it.
    Testing::TemporaryFolder folder{"undo-files"};
    UndoSerializer serializer{folder.folder().string()};
};

}  // namespace

TEST(UndoFileLayout, OneTenByteFrameAndAFiveByteNameMakeA47ByteFile) {
    UndoLevel level;
    level.frames.push_back(std::make_shared<ByteBuffer>(ByteBufferView("0123456789", 10)));
    level.name = "brush";
    level.id = 7;
    level.focusFrame = -1;
    std::string const bytes = fileText(level);
    // The check value 27 equals 10 frame bytes, 8 for the id, 4 for the focus frame and 5 for the
    // name. The 16 are the four 4-byte fields for check, frame count, name length and component
    // count, and each frame adds a 4-byte size. The assertion ends the test on another length, so
    // the fixed offsets below stay inside the string.
    ASSERT_EQ(bytes.size(), 47u);  // 27 + 16 + 4 x 1
    std::uint32_t check = 0, frames = 0, frameSize = 0, nameLength = 0, components = 0;
    std::uint64_t id = 0;
    std::int32_t focus = 0;
    std::memcpy(&check, bytes.data(), 4);
    std::memcpy(&frames, bytes.data() + 4, 4);
    std::memcpy(&frameSize, bytes.data() + 8, 4);
    // The frame block starts at 12 and takes 10 bytes, which puts the id at 22, the focus frame at
    // 30, the name length at 34, the name at 38 and the component count at 43.
    std::memcpy(&id, bytes.data() + 22, 8);
    std::memcpy(&focus, bytes.data() + 30, 4);
    std::memcpy(&nameLength, bytes.data() + 34, 4);
    std::memcpy(&components, bytes.data() + 43, 4);
    EXPECT_EQ(check, 27u);
    EXPECT_EQ(frames, 1u);
    EXPECT_EQ(frameSize, 10u);
    EXPECT_EQ(bytes.substr(12, 10), "0123456789");
    EXPECT_EQ(id, 7u);
    EXPECT_EQ(focus, -1);
    EXPECT_EQ(nameLength, 5u);
    EXPECT_EQ(bytes.substr(38, 5), "brush");
    EXPECT_EQ(components, 0u);

    std::optional<UndoLevel> const read = readFromBytes(bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, level);
}

TEST(UndoFileLayout, LevelsSurviveTheRoundTripThroughAnyStream) {
    UndoLevel const level = makeLevel(42);
    std::string const bytes = fileText(level);
    EXPECT_EQ(readFromBytes(bytes), level);
    // The same bytes must be readable without a known length, so the reader cannot depend on
    // seeking.
    ForwardOnlyBuffer pipe(bytes);
    std::istream stream(&pipe);
    EXPECT_EQ(UndoSerializer::readIn(stream), level);

    // Bytes after the last component are ignored; a file that ends after the name has no
    // components when its check size says so.
    EXPECT_EQ(readFromBytes(bytes + "trailing"), level);
    UndoLevel withoutComponents = level;
    withoutComponents.components.clear();
    std::string cut = fileText(withoutComponents);
    // With no components the count is the last field, so this cut removes just those 4 bytes. The
    // same cut in a level that has a component is refused, as the damage table below shows.
    cut.resize(cut.size() - 4);  // drop the component count
    EXPECT_EQ(readFromBytes(cut), withoutComponents);
}

TEST(UndoFileLayout, AnEmptyComponentBlockIsDroppedAndTheLevelKept) {
    UndoLevel level = makeLevel(3);
    // The empty block goes in front of the good one, so the test also shows that reading carries
    // on after a dropped block.
    level.components.insert(level.components.begin(), ByteBuffer());
    Log::ScopedCapture capture;
    std::optional<UndoLevel> const read = readFromBytes(fileText(level));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->components.size(), 1u);
    EXPECT_EQ(capture.count("Could not restore component", Log::Warning), 1);
}

TEST(UndoFileLayout, ALevelWithoutFramesWritesNothingAndAnEmptyFileReadsAsDamaged) {
    std::ostringstream stream;
    EXPECT_TRUE(UndoSerializer::writeOut(stream, UndoLevel()));
    EXPECT_TRUE(stream.str().empty());
    EXPECT_FALSE(readFromBytes(""));
    UndoLevel withoutBlock = makeLevel(1);
    // The first frame is still valid, yet nothing may reach the stream: a null block has to be
    // noticed before the first byte is written.
    withoutBlock.frames[1].reset();
    std::ostringstream refused;
    EXPECT_FALSE(UndoSerializer::writeOut(refused, withoutBlock));
    EXPECT_TRUE(refused.str().empty());
}

// A damaged file is told from a good one by its sizes alone, before anything is allocated beyond
// what the file holds: fields cut short, sizes that exceed the caps or the file, or sizes that do
// not add up to the check size.
TEST(UndoFileLayout, DamagedFilesAreRefusedWithoutLargeAllocations) {
    UndoLevel const level = makeLevel(9);
    std::string const good = fileText(level);
    std::size_t const f1 = level.frames[0]->size(), f2 = level.frames[1]->size(), name = level.name.size();
    // 16 covers the check, the frame count and two frame sizes, 4 bytes each. The 12 bytes from
    // the id to the name length are the 8-byte id and the 4-byte focus frame.
    std::size_t const idOffset = 16 + f1 + f2, nameLengthOffset = idOffset + 12;
    std::size_t const componentCountOffset = nameLengthOffset + 4 + name;
    // One way to spoil a good file: apply changes the bytes in place, and what names the case in a
    // failure message.
    struct Damage {
        char const* what;
        std::function<void(std::string&)> apply;
    };
    // Each case changes one thing, so no other damage can explain the refusal. The altered check
    // uses the whole file size, which is wrong because the count and size fields are not part of
    // the sum: the 47-byte file above has a check of 27. The huge values would ask for far more
    // memory than the bound below allows if they were used for an allocation.
    std::vector<Damage> const damages = {
        {"cut inside a frame block", [&](std::string& b) { b.resize(16 + f1 + f2 / 2); }},
        {"cut inside the id", [&](std::string& b) { b.resize(idOffset + 3); }},
        {"cut inside the component block", [&](std::string& b) { b.resize(b.size() - 3); }},
        {"cut after the name", [&](std::string& b) { b.resize(componentCountOffset); }},
        {"check size altered",
         [&](std::string& b) { poke<std::uint32_t>(b, 0, std::uint32_t(good.size())); }},
        {"frame size one larger", [&](std::string& b) { poke<std::uint32_t>(b, 8, std::uint32_t(f1 + 1)); }},
        {"frame size huge", [&](std::string& b) { poke<std::uint32_t>(b, 8, 0xFFFFFFF0u); }},
        {"frame count huge", [&](std::string& b) { poke<std::uint32_t>(b, 4, 0x7FFFFFFFu); }},
        {"frame count zero", [&](std::string& b) { poke<std::uint32_t>(b, 4, 0u); }},
        {"name length huge", [&](std::string& b) { poke<std::uint32_t>(b, nameLengthOffset, 0xFFFFFF00u); }},
        {"component count huge",
         [&](std::string& b) { poke<std::uint32_t>(b, componentCountOffset, 0xFFFFFFFFu); }},
        {"component size huge",
         [&](std::string& b) { poke<std::uint32_t>(b, componentCountOffset + 4, 0x7FFFFFFFu); }},
    };
    for (Damage const& damage : damages) {
        SCOPED_TRACE(damage.what);
        // A fresh copy for every case, so that damages do not add up.
        std::string bytes = good;
        damage.apply(bytes);
        // The reader may hold what the file holds, the stream's own copy of it, a read chunk of a
        // stream without a length and its small fields: a size field is never trusted beyond the
        // bytes that follow it.
        std::size_t const bound = 3 * bytes.size() + 256 * 1024;
        {
            Testing::AllocationProbe probe;
            EXPECT_FALSE(readFromBytes(bytes));
            EXPECT_LE(probe.peakBytes(), bound);
        }
        Testing::AllocationProbe probe;
        ForwardOnlyBuffer pipe(bytes);
        std::istream stream(&pipe);
        EXPECT_FALSE(UndoSerializer::readIn(stream)) << "read as a stream without a length";
        EXPECT_LE(probe.peakBytes(), bound) << "read as a stream without a length";
    }
}

TEST_F(UndoSerializerTest, FilesAreReadInNumericIdOrder) {
    writeLevels({makeLevel(100), makeLevel(7), makeLevel(12)});
    // The names are in text order, where 100 comes before 12 and 12 before 7. Restoring in that
    // order would give 100, 12, 7, so the ids below prove a numeric sort.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"100.bin", "12.bin", "7.bin"}));
    std::vector<UndoLevel> const levels = serializer.restoreUndoStack(false);
    EXPECT_EQ(idsOf(levels), (std::vector<std::uint64_t>{7, 12, 100}));
    ASSERT_EQ(levels.size(), 3u);
    EXPECT_EQ(levels[1], makeLevel(12));
}

TEST_F(UndoSerializerTest, OnlyFilesNamedAsTheWriterNamesThemAreRead) {
    writeLevels({makeLevel(4)});
    // A valid level under each wrong name: if one of them were read, id 5 would turn up in the
    // result.
    std::string const other = fileText(makeLevel(5));
    for (char const* name :
         {"5.BIN", "5.bin.tmp", "notes.bin", "007.bin", "-5.bin", "99999999999999999999.bin", ".5.bin"})
        writeFile(folder.folder() / name, other);
    // A directory with a well-formed name must be neither read nor deleted, and it adds no warning
    // to the count below.
    fs::create_directory(folder.folder() / "6.bin");
    auto const before = folder.entries();

    Log::ScopedCapture capture;
    EXPECT_EQ(idsOf(serializer.restoreUndoStack(true)), (std::vector<std::uint64_t>{4}));
    serializer.waitUntilWriterFinished();
    // 5.BIN and 5.bin.tmp are passed over without this warning. The 20-digit name is reported
    // because it exceeds the largest 64-bit value, 18446744073709551615.
    EXPECT_EQ(capture.count("not an undo file", Log::Warning), 5)
        << "notes, 007, -5, .5 and the 20-digit name";
    EXPECT_EQ(folder.entries(), before) << "nothing foreign is deleted";
}

TEST_F(UndoSerializerTest, ADamagedFileStopsTheRestoreAndOnlyItIsCleanedUp) {
    std::string const good = fileText(makeLevel(2));
    std::vector<std::pair<char const*, std::function<void(std::string&)>>> const damages = {
        {"cut short", [](std::string& b) { b.resize(b.size() / 2); }},
        {"check size altered", [](std::string& b) { b[0] = char(b[0] + 1); }},
        {"frame size altered", [](std::string& b) { b[8] = char(b[8] - 1); }},
        {"empty", [](std::string& b) { b.clear(); }},
    };
    for (auto const& [what, damage] : damages) {
        SCOPED_TRACE(what);
        // The previous case leaves 1.bin and 3.bin behind, so each case starts from an emptied
        // folder.
        for (auto const& entry : fs::directory_iterator(folder.folder())) fs::remove(entry.path());
        writeLevels({makeLevel(1), makeLevel(3)});
        std::string bytes = good;
        damage(bytes);
        writeFile(folder.folder() / "2.bin", bytes);

        Log::ScopedCapture capture;
        // Level 3 is intact but comes after the damaged one, so it is not restored either; the
        // result has no gap in the middle.
        EXPECT_EQ(idsOf(serializer.restoreUndoStack(false)), (std::vector<std::uint64_t>{1}));
        EXPECT_EQ(capture.count("Interrupt reading at corrupt undo level", Log::Warning), 1);
        // Waits even though no clean-up was asked for, so that a deletion queued by mistake would
        // show in the listing.
        serializer.waitUntilWriterFinished();
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"1.bin", "2.bin", "3.bin"}))
            << "no clean-up asked";

        EXPECT_EQ(idsOf(serializer.restoreUndoStack(true)), (std::vector<std::uint64_t>{1}));
        serializer.waitUntilWriterFinished();
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"1.bin", "3.bin"}))
            << "the good later file stays";
        // With 2.bin gone nothing interrupts the reading, and level 3 becomes reachable.
        EXPECT_EQ(idsOf(serializer.restoreUndoStack(true)), (std::vector<std::uint64_t>{1, 3}));
    }
}

TEST_F(UndoSerializerTest, CleaningUpDeletesTheOldestFilesBeyondTwenty) {
    std::vector<UndoLevel> levels;
    for (std::uint64_t id = 1; id <= 25; ++id) levels.push_back(makeLevel(id, 64));
    writeLevels(levels);
    EXPECT_EQ(serializer.restoreUndoStack(false).size(), 25u);
    serializer.waitUntilWriterFinished();
    EXPECT_EQ(folder.entries().size(), 25u);

    // The clean-up does not shorten the result: all 25 levels are returned, and only the files on
    // disk are reduced.
    EXPECT_EQ(serializer.restoreUndoStack(true).size(), 25u);
    serializer.waitUntilWriterFinished();
    std::vector<std::string> expected;
    // 25 files less the 20 kept leaves ids 1 to 5 to delete. Oldest means lowest number; by text
    // order 1, 10, 11, 12 and 13 would go instead. The sort below matches the text order of the
    // folder listing.
    for (int id = 6; id <= 25; ++id) expected.push_back(std::to_string(id) + ".bin");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.entries(), expected);
}

TEST_F(UndoSerializerTest, WritingReplacesAFileWhole) {
    UndoLevel big = makeLevel(5);
    big.name = std::string(500, 'x');
    // The first file is longer than the second, so writing over it without truncating would leave
    // a tail. The reader ignores trailing bytes, which is why the raw file text is compared and
    // not the level read back.
    writeLevels({big, makeLevel(5)});
    EXPECT_EQ(readFile(folder.folder() / "5.bin"), fileText(makeLevel(5)));
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"5.bin"})) << "no temporary file is left";
}

TEST_F(UndoSerializerTest, ADeletionNeverRemovesALaterFileOfTheSameId) {
    UndoLevel later = makeLevel(5);
    later.name = "later";
    // Write, delete and write again are queued with no wait between them, so the test depends on
    // the deletion not reaching past the write queued after it.
    serializer.writeUndoFileAsync(makeLevel(5));
    serializer.deleteUndoFilesAsync({"5"});
    serializer.writeUndoFileAsync(later);
    serializer.waitUntilWriterFinished();
    EXPECT_EQ(readFile(folder.folder() / "5.bin"), fileText(later));
}

TEST_F(UndoSerializerTest, DeletionsStayInsideTheFolder) {
    // The process id keeps test runs that share the parent folder from using the same file.
    fs::path const outside =
        folder.folder().parent_path() / ("outside-" + std::to_string(::getpid()) + ".bin");
    writeFile(outside, "keep");
    writeLevels({makeLevel(1)});
    Log::ScopedCapture capture;
    // With .bin appended, the first id would lead to the file beside the folder. The valid id
    // comes second to show that a refused one does not stop the rest. The function is called
    // directly, so no wait is needed.
    Seg::internal::deleteUndoFiles({"../" + outside.stem().string(), "1"}, folder.folder().string());
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(folder.entries().empty());
    EXPECT_EQ(capture.count("Not an undo level id", Log::Warning), 1);
    fs::remove(outside);
}

TEST_F(UndoSerializerTest, WriteFailuresAreReported) {
    // The folder vanished.
    fs::path const gone = folder.folder() / "gone";
    {
        UndoSerializer vanished(gone.string());
        Log::ScopedCapture capture;
        vanished.writeUndoFileAsync(makeLevel(1));
        vanished.waitUntilWriterFinished();
        EXPECT_EQ(capture.count("Cannot open file to write undo stack", Log::Error), 1);
    }

    // The disk is full: writes beyond a file-size limit fail.
    {
        struct rlimit saved {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        // Passing the file-size limit raises SIGXFSZ, which by default ends the process. When it
        // is ignored the write fails with an error that the serializer can report.
        auto const previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit tight = saved;
        // Only the soft limit is lowered, so the process may raise it again afterwards. The
        // 4096-character name alone takes the file past 64 bytes.
        tight.rlim_cur = 64;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
        Log::ScopedCapture capture;
        UndoLevel big = makeLevel(2);
        big.name = std::string(4096, 'n');
        serializer.writeUndoFileAsync(big);
        // The writer has to finish while the limit is still in force, or the write could succeed
        // after the limit is restored.
        serializer.waitUntilWriterFinished();
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
        EXPECT_EQ(capture.count("Could not write undo file", Log::Error), 1);
        EXPECT_TRUE(folder.entries().empty()) << "neither the file nor its temporary file remains";
    }

    // The folder became read-only (the superuser may write anyway).
    if (::geteuid() != 0) {
        // Without write permission on the folder no file can be created in it. The permissions
        // come back only after the wait, so the queued write meets the read-only folder.
        fs::permissions(folder.folder(), fs::perms::owner_read | fs::perms::owner_exec);
        Log::ScopedCapture capture;
        serializer.writeUndoFileAsync(makeLevel(3));
        serializer.waitUntilWriterFinished();
        fs::permissions(folder.folder(), fs::perms::owner_all);
        EXPECT_EQ(capture.count("Cannot open file to write undo stack", Log::Error), 1);
    }
}

TEST_F(UndoSerializerTest, RestoringFromAMissingFolderGivesNothing) {
    UndoSerializer missing((folder.folder() / "missing").string());
    Log::ScopedCapture capture;
    // Clean-up is requested as well, to show that a missing folder yields an empty result and one
    // error in that mode too.
    EXPECT_TRUE(missing.restoreUndoStack(true).empty());
    EXPECT_EQ(capture.count("Trying to restore from non-existing file", Log::Error), 1);
}
