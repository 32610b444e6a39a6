#pragma once

#include <Eigen/Core>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fiducials/FiducialExtractionAlgorithm.h"

// Fiducial point-list files: plain text, one point per line. The panel writes the centres only, as
// "x y z"; it reads back "x y z [radius]" lines and skips comments ("#") and lines without three
// numbers. The files come from outside, so the reader is bounded in size, points and line length.
// Line writing and text parsing are pure functions; the file functions around them only move bytes.
namespace Kalvenor::FiducialPointList {

/// Largest file that is read at all.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;
/// Most points one file may hold.
constexpr int kMaxPoints = 10000;
/// Longer lines are skipped unread (the length without the line feed).
constexpr std::size_t kMaxLineBytes = 4096;

/// One centre as a line without its line feed: the three numbers as a default output stream writes
/// them (six significant digits, classic locale), right-aligned to the widest of the three and
/// separated by single spaces, as Eigen prints a row vector. (1.5, -20.25, 3) gives "   1.5 -20.25      3".
std::string formatLine(Eigen::Vector3d const& center);

/// What a text held.
struct Parsed {
    /// The points in file order; world coordinates and radius as written.
    std::vector<FiducialExtractionAlgorithm::Fiducial> fiducials;
    /// Lines that were neither empty nor comments and gave no point: too long, or without three
    /// readable numbers (an overflowing number does not read).
    int skippedLines = 0;
    /// Why nothing was taken (the text is over `kMaxFileBytes` or holds more than `kMaxPoints`
    /// points); empty when the text was read. `fiducials` is empty whenever this is set.
    std::string error;
};

/// Parses point-list text. Lines end at line feeds (a carriage return before it is white space).
/// Each line is trimmed; "#" starts a comment line; then x, y and z are read as doubles with the
/// classic locale, and a fourth number, when it reads and is above 0, is the radius; otherwise the
/// radius is `defaultRadius`. Anything after the fourth token is ignored.
Parsed parse(std::string_view text, double defaultRadius);

/// Writes one line per centre to `path` (UTF-8), replacing the file as the image writer does: the
/// lines go to a temporary file beside it, which is renamed over it once complete, so that a link
/// at that name is replaced rather than written through and a failed export leaves the older file
/// whole. An empty list leaves an empty file. The reason (naming the file) when the temporary file
/// could not be created or written or not be put in place, else empty.
std::string writeFile(std::string const& path, std::vector<Eigen::Vector3d> const& centers);

/// Reads `path` (UTF-8) and parses it. A file that cannot be opened or read, or that is larger than
/// `kMaxFileBytes`, gives the reason in `error` and no points; only the first `kMaxFileBytes` + 1
/// bytes are ever read.
Parsed readFile(std::string const& path, double defaultRadius);

}  // namespace Kalvenor::FiducialPointList
