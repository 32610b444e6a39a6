#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor {

class Algorithm;
class DataList;
class SharedImageSet;

/// The headless host behind `kalvenor-cli`:
///
///   list                        one line per registered algorithm: id, a tab, its menu path
///   help [ID [--input FILE.mhd ...] [--labels FILE.mhd]]
///                               the usage, or the parameters of algorithm ID (made on the given
///                               inputs, or on generated sample data): what `--set` accepts,
///                               the settings shown only with showAdvancedControls=true last,
///                               each marked "advanced (with showAdvancedControls=true)"
///   run ID [--input FILE.mhd ...] [--labels FILE.mhd] [--set KEY=VALUE ...] --output DIR
///                               creates the algorithm on the inputs (then the label map, read
///                               with modality LABEL; at least one of the two), configures (KEY
///                               is a parameter the algorithm lists, also one it lists only once
///                               the other settings are applied, as with showAdvancedControls),
///                               computes, prints "status N" and writes every output into DIR:
///                               images as <name>.mhd (more channels than a MetaImage file
///                               holds: one file per channel, <name>-channel<k>.mhd), meshes as
///                               <name>.ply, point sets as <name>.xyz, tensors as
///                               <name>.tensor; an algorithm that hands
///                               out nothing and announces that it changed its input
///                               (`outputChanged`) gets the label map written instead. After each label map
///                               written, one line "  label L: N voxels" per label value present.
///   sample DIR                  writes a small volume with bright blobs and a seed label map
///   check-gl                    makes the GL context algorithms get (without a display too) and
///                               prints its OpenGL version and renderer
///   -h, --help / --version      the usage / the version, on the standard output
///
/// Options take their value as the next argument or after "=" (`--output=DIR`). Exit codes: 0
/// success, 1 the algorithm or a file operation failed (or no GL context could be made: "no OpenGL
/// context available: " and the reason), 2 bad arguments or a run that the algorithm refused: for
/// its inputs or settings (status 2), because its buffers, or the GL context it asked for, would
/// not fit into the memory the process can have (`MemoryBudget`), or because its work or a setting
/// that sets it would be beyond a bound (`WorkBound`). Files
/// are read only where the arguments point and written only inside the output folder, which must
/// not be a folder holding an input's files: `run` refuses that (exit 2, naming the input) before
/// computing, so that no input is replaced. Text that comes from outside (arguments, paths, names)
/// is printed escaped (`CommandLineHostText::printable`).
class CommandLineHost {
public:
    enum ExitCode { Success = 0, Failure = 1, BadArguments = 2 };

    /// Algorithms come from the host's factory registry; messages go to `out` and `err`.
    CommandLineHost(std::ostream& out, std::ostream& err);

    /// Draws the progress of `run` on `terminal` (the executable passes the standard error stream
    /// when it is a terminal); without one no progress is shown.
    void setProgressTerminal(std::ostream* terminal) { m_progressTerminal = terminal; }

    int run(std::vector<std::string> const& arguments);

    static std::string usage();
    /// "kalvenor-cli <host version>".
    static std::string version();

    /// Sends Qt's own messages to the host log instead of the terminal: debug, information and
    /// warnings at the debug level, critical messages as warnings, fatal ones as errors. The
    /// command line then prints only its own lines (and the log's warnings and errors).
    static void routeQtMessagesToLog();

private:
    struct Request;

    /// `run` without its guard against running out of memory.
    int dispatch(std::vector<std::string> const& arguments);
    int list();
    int help(std::vector<std::string> const& arguments);
    int runAlgorithm(std::vector<std::string> const& arguments);
    int sample(std::vector<std::string> const& arguments);
    int checkGl();
    int fail(int code, std::string const& message);

    /// Reads the inputs and the label map of a request into `data`; an error message on failure.
    std::string loadData(Request const& request, std::vector<std::unique_ptr<SharedImageSet>>& data);
    /// Why the results cannot go to the output folder: it holds a file of an input (the header, its
    /// pixel data or its data components), which a result of the same name would replace. Empty when
    /// it holds none (or does not exist yet).
    static std::string outputHoldsAnInput(Request const& request);
    /// One line per label value present (1 to 255), with its voxel count over all frames.
    void printLabelCounts(SharedImageSet const& labelMap);

    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream* m_progressTerminal = nullptr;
};

}  // namespace Kalvenor
