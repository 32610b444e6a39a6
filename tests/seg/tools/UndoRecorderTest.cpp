/*
 * Checks an undo history that keeps states of a label map as levels, with one compressed block per
 * frame plus a block per stored component. A frame that did not change shares its block with the
 * level before, and the byte count held against the budget must count such a block once. The tests
 * paint, record, restore and compare bytes. With a serializer, levels are also written to files
 * named after their ids by a separate thread, so a test waits for the writing before it looks into
 * the folder. Levels read from such files can be adopted by another recorder.
 */
#include <QMetaType>
#include <limits>
#include <set>

#include "UndoTestSupport.h"
#include "host/core/log/Log.h"
#include "host/core/threading/ThreadStacks.h"
#include "host/data/component/DisplayOptions2d.h"
#include "host/data/component/LabelDataComponent.h"
#include "host/testing/TemporaryFolder.h"
#include "seg/tools/UndoRecorder.h"

using namespace Kalvenor;
using namespace Kalvenor::UndoTesting;
using Seg::UndoRecorder;
namespace fs = std::filesystem;

namespace {

// One gibibyte, far more than these small label maps need, so no level is dropped in tests that
// are not about the budget.
constexpr unsigned long kLargeBudget = 1ul << 30;

/// A two-frame label map with a label component, and a recorder that stores that component.
class UndoRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        labels = makeLabelMap(2);
        // The label map owns the component. The raw pointer is for access only and must not be
        // used once a test has removed the component.
        component = labels->components().add(std::make_unique<LabelDataComponent>(*labels));
        component->setLabelName(1, "liver");
    }

    std::unique_ptr<UndoRecorder> makeRecorder(unsigned long budget = kLargeBudget) {
        return std::make_unique<UndoRecorder>(*labels, budget,
                                              std::vector<std::string>{"LabelDataComponent"});
    }

    /// The bytes the history should hold: every distinct frame block and every component block.
    static std::uint64_t heldBytes(UndoRecorder const& recorder) {
        // Blocks are told apart by address, not by content, so a shared block counts once while
        // two separate blocks with equal bytes count twice. Two levels of two frames with one
        // frame changed come to three frame blocks, plus a component block for each level.
        std::set<ByteBuffer const*> blocks;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < recorder.numLevels(); ++i) {
            for (auto const& frame : recorder.level(i).frames)
                if (blocks.insert(frame.get()).second) bytes += frame->size();
            for (ByteBuffer const& block : recorder.level(i).components) bytes += block.size();
        }
        return bytes;
    }

    std::unique_ptr<SharedImageSet> labels;
    LabelDataComponent* component = nullptr;
};

}  // namespace

TEST_F(UndoRecorderTest, TheLevelTypeIsKnownToQt) {
    // The recorder is built first, so that a registration done during its construction counts. Qt
    // reports 0 for a type name it does not know.
    auto recorder = makeRecorder();
    EXPECT_NE(QMetaType::type("internal::UndoLevel"), 0);
}

TEST_F(UndoRecorderTest, AnEmptyChangeListRecordsEverythingFirstAndNothingLater) {
    auto recorder = makeRecorder();
    paint(*labels, 0, 3);
    recorder->recordUndoLevel("first", 1, {});
    ASSERT_EQ(recorder->numLevels(), 1u);
    // The first level has no predecessor to share blocks with, so both frames are stored although
    // the list names none.
    EXPECT_EQ(recorder->level(0).frames.size(), 2u);
    EXPECT_EQ(recorder->level(0).components.size(), 1u);
    EXPECT_EQ(recorder->currentSize(), heldBytes(*recorder));

    unsigned long const size = recorder->currentSize();
    recorder->recordUndoLevel("nothing", 2, {});
    EXPECT_EQ(recorder->numLevels(), 1u);
    EXPECT_EQ(recorder->currentSize(), size);
}

TEST_F(UndoRecorderTest, UnchangedFramesShareTheirBlocks) {
    auto recorder = makeRecorder();
    recorder->recordUndoLevel("first", 1);
    unsigned long const first = recorder->currentSize();
    paint(*labels, 1, 7);
    recorder->recordUndoLevel("second", 2, {1, 5, 1});  // 5 is beyond the frames; 1 twice
    ASSERT_EQ(recorder->numLevels(), 2u);
    // Copies of the levels are enough here: they hold pointers to the same frame blocks, so
    // comparing those pointers still tells shared blocks from new ones.
    UndoLevel const older = recorder->level(0);
    UndoLevel const newer = recorder->level(1);
    EXPECT_EQ(newer.frames[0], older.frames[0]) << "the same block, not a copy";
    EXPECT_NE(newer.frames[1], older.frames[1]);
    // Exactly one frame block and one component block are added. The index 5 is skipped, and the
    // repeated 1 does not store or count the frame twice.
    EXPECT_EQ(recorder->currentSize(), first + newer.frames[1]->size() + newer.components[0].size());
    EXPECT_EQ(recorder->currentSize(), heldBytes(*recorder));

    // A list with only unknown frames is not the same as an empty one: a level is recorded, and it
    // shares both frames with the one before.
    recorder->recordUndoLevel("beyond only", 3, {9});
    ASSERT_EQ(recorder->numLevels(), 3u);
    EXPECT_EQ(recorder->level(2).frames, newer.frames);
}

TEST_F(UndoRecorderTest, RestoringWritesFramesAndComponentsBackAndReturnsTheRecordedFocus) {
    auto recorder = makeRecorder();
    labels->setFocus(1);
    paint(*labels, 0, 2);
    paint(*labels, 1, 4);
    std::vector<unsigned char> const frame0 = bytesOf(*labels, 0), frame1 = bytesOf(*labels, 1);
    recorder->recordUndoLevel("painted", 1);

    // The focus is moved away after recording, so the 1 returned below can come only from the
    // level, not from the label map.
    labels->setFocus(0);
    paint(*labels, 0, 9);
    paint(*labels, 1, 11);
    component->setLabelName(1, "spleen");
    EXPECT_EQ(recorder->restoreUndoLevel(0), 1) << "the focus at recording time";
    EXPECT_EQ(bytesOf(*labels, 0), frame0);
    EXPECT_EQ(bytesOf(*labels, 1), frame1);
    EXPECT_EQ(component->labelConfig(1)->name, "liver");
    EXPECT_EQ(recorder->numLevels(), 1u) << "restoring keeps the history";

    // Index 1 is one past the single level. A failure is reported as -1, which is no valid frame
    // index.
    EXPECT_EQ(recorder->restoreUndoLevel(1), -1);
}

TEST_F(UndoRecorderTest, ComponentsNotStoredKeepTheirSettings) {
    auto* options = labels->components().add(std::make_unique<DisplayOptions2d>(labels.get()));
    auto recorder = makeRecorder();
    recorder->recordUndoLevel("first", 1);
    // Set after recording. The recorder was asked to store only the label component, so a restore
    // must leave these values alone.
    options->setWindowLevel(7.0, 3.0);
    labels->components().remove(component);  // a stored id without a live component is skipped
    EXPECT_EQ(recorder->restoreUndoLevel(0), labels->focusedIndex());
    EXPECT_EQ(options->window(), 7.0);
    EXPECT_EQ(options->level(), 3.0);
}

TEST_F(UndoRecorderTest, AFailedRestoreLeavesTheLabelMapAsItWas) {
    auto recorder = makeRecorder();
    recorder->recordUndoLevel("two frames", 1);
    paint(*labels, 0, 5);
    paint(*labels, 1, 6);
    component->setLabelName(1, "changed");
    std::vector<unsigned char> const frame0 = bytesOf(*labels, 0), frame1 = bytesOf(*labels, 1);

    // A third frame: the level no longer fits, and neither frame is touched.
    labels->add(std::shared_ptr<Image>(Testing::makeMemImage(5121, {16, 12, 3})));
    Log::ScopedCapture capture;
    // The fit has to be checked before the first write. Frames 0 and 1 would fit on their own, and
    // a restore that found out at the third frame would leave a mixture of old and new.
    EXPECT_EQ(recorder->restoreUndoLevel(0), -1);
    EXPECT_EQ(bytesOf(*labels, 0), frame0);
    EXPECT_EQ(bytesOf(*labels, 1), frame1);
    EXPECT_EQ(component->labelConfig(1)->name, "changed");
    EXPECT_EQ(capture.count("does not fit the label map", Log::Error), 1);
}

TEST_F(UndoRecorderTest, TheBudgetDropsTheOldestLevelsAndTheirBytes) {
    auto measure = makeRecorder();
    paint(*labels, 0, 1);
    // A trial recording shows how large a complete level is, two frame blocks and a component
    // block, so the budget follows the compressed size instead of a fixed number.
    measure->recordUndoLevel("measure", 1);
    // Room for about three levels of one changed frame each.
    unsigned long const perLevel = measure->currentSize();
    auto recorder = makeRecorder(3 * perLevel);
    for (unsigned long id = 1; id <= 8; ++id) {
        paint(*labels, 0, int(id));
        recorder->recordUndoLevel("stroke", id, {0});
        EXPECT_LE(recorder->currentSize(), 3 * perLevel) << id;
        // Frame 1 is stored with the first stroke and shared from then on. When the level that
        // first stored it is dropped, its bytes must stay counted as long as a later level uses
        // the block.
        EXPECT_EQ(recorder->currentSize(), heldBytes(*recorder))
            << "no byte is counted twice or kept after a drop";
    }
    ASSERT_GE(recorder->numLevels(), 2u);
    EXPECT_EQ(recorder->level(recorder->numLevels() - 1).id, 8u) << "the newest stays";
    // Ids without a gap, ending in 8, show that levels went from the front. Kept levels 6, 7 and 8
    // would pass, but 5, 7 and 8 would not.
    for (std::size_t i = 1; i < recorder->numLevels(); ++i)
        EXPECT_EQ(recorder->level(i).id, recorder->level(i - 1).id + 1) << "only the oldest went";

    // A level shared completely with its successor frees only its component block.
    auto shared = makeRecorder(kLargeBudget);
    shared->recordUndoLevel("a", 1);
    // Frame 5 does not exist, so this level shares both frame blocks with the first and adds only
    // its component block.
    shared->recordUndoLevel("b", 2, {5});
    EXPECT_EQ(shared->currentSize(), heldBytes(*shared));
}

TEST_F(UndoRecorderTest, ABudgetOfZeroKeepsOnlyTheNewestLevelAndItsFile) {
    Testing::TemporaryFolder folder("undo-budget");
    auto recorder = makeRecorder(0);
    recorder->setupSerializer(folder.folder().string());
    // With this set, dropping a level returns after its file is gone, so the folder can be listed
    // right away without racing the deletion.
    recorder->setWaitDeletingDone(true);
    for (unsigned long id = 1; id <= 3; ++id) {
        paint(*labels, 0, int(id));
        // Leaving out the change list still records a level, unlike an empty list, which records
        // nothing once a level exists.
        recorder->recordUndoLevel("stroke", id);
        ASSERT_EQ(recorder->numLevels(), 1u);
        EXPECT_EQ(recorder->level(0).id, id);
        recorder->waitWritingDone();
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{std::to_string(id) + ".bin"}));
    }
    // The newest level stays even though its size exceeds the budget of 0. The budget decides
    // about older levels only.
    EXPECT_EQ(recorder->currentSize(), heldBytes(*recorder));
}

TEST_F(UndoRecorderTest, DroppingTheNewerLevelsDeletesTheirFiles) {
    Testing::TemporaryFolder folder("undo-drop");
    auto recorder = makeRecorder();
    recorder->setupSerializer(folder.folder().string());
    recorder->setWaitDeletingDone(true);
    for (unsigned long id = 1; id <= 4; ++id) {
        paint(*labels, 1, int(id));
        recorder->recordUndoLevel("stroke", id, {1});
    }
    recorder->waitWritingDone();
    EXPECT_EQ(folder.entries().size(), 4u);

    recorder->deleteLevelsAfter(3);  // the newest: nothing
    // An index past the end is accepted and drops nothing either.
    recorder->deleteLevelsAfter(7);
    EXPECT_EQ(recorder->numLevels(), 4u);
    // The argument is the index of the last level to keep, not an id or a count. Index 1 keeps the
    // levels with ids 1 and 2, and so their two files.
    recorder->deleteLevelsAfter(1);
    EXPECT_EQ(recorder->numLevels(), 2u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"1.bin", "2.bin"}));
    EXPECT_EQ(recorder->currentSize(), heldBytes(*recorder));
    // Index 0 still keeps the first level, so this call cannot empty the history.
    recorder->deleteLevelsAfter(0);
    EXPECT_EQ(recorder->numLevels(), 1u);
    EXPECT_EQ(recorder->level(0).id, 1u);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"1.bin"}));
}

TEST_F(UndoRecorderTest, AFileIsKeptWhileALevelOfItsIdRemains) {
    Testing::TemporaryFolder folder("undo-same-id");
    // A budget of 0 makes the second recording drop the first level. Both have id 5 and so share
    // one file name, and deleting the old level's file would take the new level's data with it.
    auto recorder = makeRecorder(0);
    recorder->setupSerializer(folder.folder().string());
    recorder->setWaitDeletingDone(true);
    recorder->recordUndoLevel("old", 5);
    paint(*labels, 0, 3);
    recorder->recordUndoLevel("new", 5);  // drops the old level, whose id the new one took
    recorder->waitWritingDone();
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"5.bin"}));
    // A second serializer reads the folder, so the name checked below comes from the file and not
    // from the recorder's memory.
    UndoSerializer reader(folder.folder().string());
    std::vector<UndoLevel> const read = reader.restoreUndoStack(false);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].name, "new");
}

TEST_F(UndoRecorderTest, SerializersAreSetUpOnceInAPrivateFolder) {
    Testing::TemporaryFolder folder("undo-setup");
    // Neither of the two nested folders exists yet, so the setup has to create both.
    fs::path const directory = folder.folder() / "session" / "undo";
    auto recorder = makeRecorder();
    recorder->recordUndoLevel("before", 1);  // levels from before the serializer get no file
    recorder->setupSerializer(directory.string());
    ASSERT_NE(recorder->serializer(), nullptr);
    // Only the owner may read, write or enter the folder, since the files hold image labels. The
    // mask limits the comparison to the permission bits for owner, group and others.
    EXPECT_EQ(fs::status(directory).permissions() & fs::perms::all, fs::perms::owner_all);

    Log::ScopedCapture capture;
    // The first serializer stays. The folder of the refused second one must not be created either,
    // so the check for an existing serializer comes before any work on disk.
    recorder->setupSerializer((folder.folder() / "other").string());
    EXPECT_EQ(capture.count("UndoSerializer already set", Log::Info), 1);
    EXPECT_FALSE(fs::exists(folder.folder() / "other"));
    // The type is spelled out to choose the overload that takes a serializer. A null one is
    // refused and leaves the present serializer in place.
    recorder->setupSerializer(std::unique_ptr<Seg::internal::UndoSerializer>());
    EXPECT_EQ(capture.count("No serializer", Log::Error), 1);
    EXPECT_EQ(recorder->serializer()->directory(), directory.string());

    recorder->recordUndoLevel("after", 2);
    recorder->waitWritingDone();
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"2.bin"}));

    // The temporary stream closes at the end of the statement, so the regular file is in place
    // before the setup tries to create a folder beneath it.
    std::ofstream(folder.path("blocker")) << "a file where the folder should go";
    auto blocked = makeRecorder();
    blocked->setupSerializer(folder.path("blocker") + "/undo");
    EXPECT_EQ(blocked->serializer(), nullptr);
    EXPECT_EQ(capture.count("Could not create directory for undo files", Log::Error), 1);
}

// A writer thread that the system refuses to start (after the check said it would) leaves the
// history in memory, as the log says; the recorder goes on recording, and a later setup writes.
TEST_F(UndoRecorderTest, WithoutAWriterThreadTheHistoryStaysInMemory) {
    Testing::TemporaryFolder folder("undo-no-writer");
    auto recorder = makeRecorder();
    Log::ScopedCapture capture;
    {
        // The inner scope ends the forced failure, so the second setup further down can start its
        // thread.
        Threading::ThreadStacks::FailingStart const failing(1);
        recorder->setupSerializer(folder.folder().string());
    }
    EXPECT_EQ(recorder->serializer(), nullptr);
    EXPECT_TRUE(capture.contains("Undo steps are not written to files: no thread could start to write them",
                                 Log::Error));
    recorder->recordUndoLevel("kept in memory", 1);
    EXPECT_EQ(recorder->numLevels(), 1u);
    // Works because the failed attempt left no serializer behind. Otherwise this call would be
    // turned away as already set.
    recorder->setupSerializer(folder.folder().string());
    EXPECT_NE(recorder->serializer(), nullptr);
}

TEST_F(UndoRecorderTest, AHistoryOnDiskIsTakenUpByALaterRecorder) {
    Testing::TemporaryFolder folder("undo-later-run");
    std::vector<std::vector<unsigned char>> states;
    {
        auto recorder = makeRecorder();
        recorder->setupSerializer(folder.folder().string());
        for (unsigned long id = 1; id <= 3; ++id) {
            paint(*labels, 0, int(id));
            // Keeps the painted bytes of each step, to be compared with what the later recorder
            // restores from the files.
            states.push_back(bytesOf(*labels, 0));
            recorder->recordUndoLevel("stroke", id, {0});
        }
    }  // the serializer finishes its writes

    auto fresh = makeLabelMap(2);
    UndoRecorder later(*fresh, kLargeBudget, {});
    UndoSerializer reader(folder.folder().string());
    EXPECT_EQ(later.adoptLevels(reader.restoreUndoStack(false)), 3u);
    ASSERT_EQ(later.numLevels(), 3u);
    // The levels come from separate files, so their equal blocks start out as separate copies.
    // Adopting has to find the equal ones and share them, or the history would take up more of the
    // budget than before.
    EXPECT_EQ(later.level(2).frames[1], later.level(1).frames[1]) << "unchanged frames share a block again";
    EXPECT_EQ(later.currentSize(), heldBytes(later));
    for (int i = 0; i < 3; ++i) {
        // The focus of `labels` did not change while recording, so it is also the focus stored in
        // the three levels.
        ASSERT_EQ(later.restoreUndoLevel(std::size_t(i)), labels->focusedIndex());
        EXPECT_EQ(bytesOf(*fresh, 0), states[std::size_t(i)]);
    }
}

TEST_F(UndoRecorderTest, LevelsWhoseBlocksDoNotDecompressAreNotAdopted) {
    Testing::TemporaryFolder folder("undo-altered");
    {
        auto recorder = makeRecorder();
        recorder->setupSerializer(folder.folder().string());
        for (unsigned long id = 1; id <= 3; ++id) {
            paint(*labels, 0, int(id));
            recorder->recordUndoLevel("stroke", id, {0});
        }
    }
    // Level 2's first frame block is overwritten: its sizes, and so its check size, still agree.
    std::string bytes = readFile(folder.folder() / "2.bin");
    std::uint32_t blockSize = 0;
    // The first block's size is a 32-bit number at byte 8, and its data starts at byte 12. The
    // size is copied out with memcpy, because the string's bytes need not be aligned for an
    // integer.
    std::memcpy(&blockSize, bytes.data() + 8, 4);
    std::fill(bytes.begin() + 12, bytes.begin() + 12 + blockSize, '\xA5');
    writeFile(folder.folder() / "2.bin", bytes);

    UndoSerializer reader(folder.folder().string());
    std::vector<UndoLevel> levels = reader.restoreUndoStack(false);
    ASSERT_EQ(levels.size(), 3u) << "the check size cannot see changed block bytes";

    auto fresh = makeLabelMap(2);
    // The label map gets content that none of the levels holds, so a write during adoption would
    // be seen.
    paint(*fresh, 0, 42);
    std::vector<unsigned char> const before = bytesOf(*fresh, 0);
    UndoRecorder later(*fresh, kLargeBudget, {});
    Log::ScopedCapture capture;
    // The unusable level is the middle one, and yet one level is adopted, not two. The history is
    // not joined across a gap.
    EXPECT_EQ(later.adoptLevels(std::move(levels)), 1u);
    EXPECT_EQ(capture.count("does not fit the label map", Log::Warning), 1);
    EXPECT_EQ(bytesOf(*fresh, 0), before);
    EXPECT_EQ(later.currentSize(), heldBytes(later));

    // Levels of another label map do not fit either.
    auto other = makeLabelMap(2, {8, 8, 1});
    UndoRecorder elsewhere(*other, kLargeBudget, {});
    // Here the blocks are checked against a label map of other dimensions, so not a single level
    // is taken.
    EXPECT_EQ(elsewhere.adoptLevels(UndoSerializer(folder.folder().string()).restoreUndoStack(false)), 0u);
}

TEST_F(UndoRecorderTest, LevelsFocusedOnAFrameTheMapLacksAreNotAdopted) {
    // A restore reports the level's focus frame, and -1 is its failure: a level from a file whose
    // focus frame the label map does not have would write every frame and then report failure.
    auto recorder = makeRecorder();
    for (unsigned long id = 1; id <= 3; ++id) {
        paint(*labels, 0, int(id));
        recorder->recordUndoLevel("stroke", id, {0});
    }
    // A map of two frames has the indices 0 and 1. The values tried are the one just below, the
    // first one past the end, and the largest possible, which would overflow if one were added to
    // it.
    for (std::int32_t focus : {-1, 2, std::numeric_limits<std::int32_t>::max()}) {
        // These are copies, so changing the focus below leaves the recorder's own levels intact
        // for the last comparison, although the frame blocks are shared.
        std::vector<UndoLevel> levels = {recorder->level(0), recorder->level(1), recorder->level(2)};
        levels[1].focusFrame = focus;
        auto fresh = makeLabelMap(2);
        UndoRecorder later(*fresh, kLargeBudget, {});
        Log::ScopedCapture capture;
        EXPECT_EQ(later.adoptLevels(std::move(levels)), 1u) << focus;
        EXPECT_EQ(capture.count("which the label map does not have", Log::Warning), 1) << focus;
        EXPECT_EQ(later.restoreUndoLevel(0), recorder->level(0).focusFrame) << focus;
    }
}

TEST_F(UndoRecorderTest, AFrameThatGrewIsStillRecorded) {
    auto recorder = makeRecorder();
    recorder->recordUndoLevel("small", 1);
    // Beyond the size measured at construction, and incompressible enough to outgrow the scratch buffer.
    auto larger = Testing::makeMemImage(5121, {64, 64, 8});
    auto& values = static_cast<TypedImage<unsigned char>&>(*larger);
    // A fixed start value makes the bytes the same in each run. The arithmetic wraps at 32 bits,
    // which is well defined for unsigned numbers, and the top byte is used because the low bits of
    // such a generator repeat after a short period.
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < std::size_t(values.elementCount()); ++i) {
        state = state * 1664525u + 1013904223u;
        values.pointer()[i] = static_cast<unsigned char>(state >> 24);
    }
    labels->replace(0, std::make_shared<SharedImage>(std::shared_ptr<Image>(std::move(larger))));
    // Read after the replacement, so these are the 64 * 64 * 8 = 32768 bytes of the larger frame.
    // Frame 1 keeps its old size, so the frames of the map now differ.
    std::vector<unsigned char> const grown = bytesOf(*labels, 0);
    recorder->recordUndoLevel("large", 2, {0});
    ASSERT_EQ(recorder->numLevels(), 2u);
    ASSERT_NE(recorder->level(1).frames[0], nullptr);
    // Overwrites the noise, so the comparison at the end can succeed only if the restore really
    // writes the large block back.
    paint(*labels, 0, 1);
    EXPECT_EQ(recorder->restoreUndoLevel(1), labels->focusedIndex());
    EXPECT_EQ(bytesOf(*labels, 0), grown);
}
