#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace Kalvenor {

/// The headless host behind `kalvenor-cli`:
///
///   list                        one line per registered algorithm: id, a tab, its menu path
///   run ID --input FILE.mhd [--input FILE.mhd ...] [--labels FILE.mhd] [--set KEY=VALUE ...]
///          --output DIR         creates the algorithm on the inputs (then the label map, read
///                               with modality LABEL), configures, computes, prints "status N"
///                               and writes every image output as DIR/<name>.mhd
///   sample DIR                  writes a small volume with bright blobs and a seed label map
///   check-gl                    makes the GL context algorithms get (without a display too) and
///                               prints its OpenGL version and renderer
///
/// Exit codes: 0 success, 1 the algorithm or a file operation failed (or no GL context could be
/// made: "no OpenGL context available: " and the reason), 2 bad arguments. Files are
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
    int checkGl();
    int fail(int code, std::string const& message);

    std::ostream& m_out;
    std::ostream& m_err;
};

}  // namespace Kalvenor
