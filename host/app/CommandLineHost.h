#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace Kalvenor {

class SharedImageSet;

/// The headless host behind `kalvenor-cli`:
///
///   list                        one line per registered algorithm: id, a tab, its menu path
///   run ID --input FILE.mhd [--input FILE.mhd ...] [--labels FILE.mhd] [--set KEY=VALUE ...]
///          --output DIR         creates the algorithm on the inputs (then the label map, read
///                               with modality LABEL), configures, computes, prints "status N"
///                               and writes every image output as DIR/<name>.mhd; an algorithm
///                               that hands out nothing and announces that it changed its input
///                               (`outputChanged`) gets the label map written instead. After each
///                               label map written, one line "  label L: N voxels" per label.
///   sample DIR                  writes a small volume with bright blobs and a seed label map
///
/// Exit codes: 0 success, 1 the algorithm or a file operation failed, 2 bad arguments. Files are
/// read only where the arguments point and written only inside the output folder.
class CommandLineHost {
public:
    enum ExitCode { Success = 0, Failure = 1, BadArguments = 2 };

    /// Algorithms come from the host's factory registry; messages go to `out` and `err`.
    CommandLineHost(std::ostream& out, std::ostream& err);

    int run(std::vector<std::string> const& arguments);

    static std::string usage();

private:
    int list();
    int runAlgorithm(std::vector<std::string> const& arguments);
    int sample(std::vector<std::string> const& arguments);
    int fail(int code, std::string const& message);
    /// One line per label value present (1 to 255), with its voxel count over all frames.
    void printLabelCounts(SharedImageSet const& labelMap);

    std::ostream& m_out;
    std::ostream& m_err;
};

}  // namespace Kalvenor
