#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "host/core/util/StopSignals.h"

namespace Kalvenor::MetaImageInternal {

namespace fs = std::filesystem;

/// The hidden file in a folder whose `flock` is the writers' turn there (`WritersTurn`).
constexpr char kTurnFileName[] = ".kalvenor-writers.lock";

/// The turn that the writers of this program take, one at a time, at changing the images of a
/// folder: an exclusive `flock` on a hidden file of their own there, `kTurnFileName`. A lock on the
/// folder itself or on another file in it is someone else's (flock(1) keeping batch jobs apart, a
/// backup tool) and holds no writer up. The file is there only while a writer has the turn: that
/// writer removes it before it lets go, and a writer that then finds the file it locked gone or
/// replaced takes the turn afresh. It is opened read-only, never written, and used only as what the
/// writers make, an empty regular file: a link, a file with content or anything else of its name is
/// refused and stays, so that in a shared folder it may be any user's, cannot lead a writer
/// elsewhere and costs nobody a file. Where the folder cannot take the file, or its file system has
/// no such locks, writers go on without turns; a process that cannot open one more file fails.
///
/// For their turns the writers lock a hidden file of their own in the folder,
/// ".kalvenor-writers.lock", an empty file that is there only while one of them has the turn; they
/// never lock the folder, so a lock that someone else holds on it (flock(1) keeping batch jobs
/// apart, a backup tool) holds up no write. Anything else of that name (a link, a file with content,
/// a folder) makes a write or a removal fail, and stays. A writer whose turn does not come (another
/// writer is stopped while it has it) logs a warning after a tenth of the wait limit
/// (`kDefaultTurnWaitLimit`) and fails once one holder has kept the turn for all of it, with the
/// folder as it was; while the turn passes from writer to writer, it waits.
///
/// A writer waits for the turn holding no stop signal, so that SIGINT or SIGTERM then ends the
/// process at once, before this write has changed anything; it holds them off
/// (`StopSignals::Hold`) from the moment it has the turn until the object ends. A writer held up
/// says so after a tenth of the wait limit and gives up once one holder has kept the turn for all
/// of it, as another writer that is stopped (Ctrl-Z) while it has the turn would otherwise hold it
/// up for ever. Each time the turn passes on, the count starts again: a writer queued behind
/// several long writes waits for as long as they take.
class WritersTurn {
public:
    /// `released`, when given, is called each time the turn is let go (see `release`).
    explicit WritersTurn(void (*released)() = nullptr) : m_released(released) {}
    ~WritersTurn() { release(); }
    WritersTurn(WritersTurn const&) = delete;
    WritersTurn& operator=(WritersTurn const&) = delete;

    /// Takes the turn in `folder` and holds off the stop signals. False, with `error` saying why and
    /// no signal held off, when one holder kept the turn for `waitLimit`, its file is no file of
    /// this program's, or it cannot be opened.
    bool take(fs::path const& folder, std::chrono::milliseconds waitLimit, std::string& error);

    /// Lets go of the turn, then calls the function given to the constructor (the write step
    /// `TurnReleased`); the stop signals stay held off until the object ends.
    void release();

    /// A seam for tests: makes the check of the file of a turn fail with the error number
    /// `errorNumber`, as a failing device would; 0, the default, lets it run. Set it while no writer
    /// takes a turn.
    static void setFileCheckFailure(int errorNumber);

private:
    enum class Attempt { Taken, Busy, Failed };

    /// One look at the turn, without waiting. Sets `m_passedOn` when it finds that the turn has
    /// passed from one writer to another since the last look.
    Attempt attempt(std::string& error);

    /// Notes which file the folder names now, when this writer cannot open it: another file than
    /// at the last look (another inode number, or the same one made anew) is another writer's turn.
    void noticeNamedFile();

    fs::path m_path;
    int m_folderFd = -1;
    int m_fd = -1;
    /// `m_fd` is this writer's turn, which it removes as it lets go.
    bool m_taken = false;
    /// `take` succeeded and the turn has not been let go since (on a file system without locks too).
    bool m_held = false;
    /// The turn passed from one writer to another since the wait limit last started counting.
    bool m_passedOn = false;
    /// The file the folder named when this writer last could not open it.
    std::optional<struct stat> m_seen;
    std::optional<StopSignals::Hold> m_hold;
    void (*m_released)() = nullptr;
};

}  // namespace Kalvenor::MetaImageInternal
