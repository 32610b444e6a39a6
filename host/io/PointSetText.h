#pragma once

#include <string>

namespace Kalvenor {

class PointCloud;

/// Point sets as plain text (".xyz"): one point per line, "x y z" or, when the set has normals,
/// "x y z nx ny nz", separated by single spaces, in world coordinates (through `matrixToWorld()`),
/// each number in the shortest form that reads back to the same double; no header. Every
/// spreadsheet, script and point tool reads it.
class PointSetText {
public:
    /// Writes through a temporary file renamed into place; false, with a log line in "IO.Geometry",
    /// when the file cannot be written (an existing file is then left as it was).
    static bool save(PointCloud const& points, std::string const& path);
};

}  // namespace Kalvenor
