#include "fiducials/FiducialPointList.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>

#include "host/core/util/StringUtils.h"
#include "host/io/AtomicFileWriter.h"

namespace Kalvenor::FiducialPointList {

namespace {

/// The point of one trimmed, non-comment line; false when x, y or z does not read.
bool readPoint(std::string const& line, double defaultRadius,
               FiducialExtractionAlgorithm::Fiducial& fiducial) {
    std::istringstream in(line);
    in.imbue(std::locale::classic());
    double x = 0.0, y = 0.0, z = 0.0;
    // Extraction fails on overflow as on any other unreadable token.
    if (!(in >> x >> y >> z) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
    double radius = 0.0;
    fiducial.center = Eigen::Vector3d(x, y, z);
    fiducial.radius = in >> radius && std::isfinite(radius) && radius > 0.0 ? radius : defaultRadius;
    return true;
}

std::string reasonOf(int error) {
    return error ? std::string(": ") + std::strerror(error) : std::string();
}

}  // namespace

std::string formatLine(Eigen::Vector3d const& center) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << center.transpose();
    return out.str();
}

Parsed parse(std::string_view text, double defaultRadius) {
    Parsed parsed;
    if (text.size() > kMaxFileBytes) {
        parsed.error = "it is larger than " + std::to_string(kMaxFileBytes) + " bytes (1 MiB)";
        return parsed;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view const raw = text.substr(start, end - start);
        start = end + 1;
        if (raw.size() > kMaxLineBytes) {
            ++parsed.skippedLines;
            continue;
        }
        std::string const line = String::trim(raw);
        if (line.empty() || String::startsWith(line, "#")) continue;
        FiducialExtractionAlgorithm::Fiducial fiducial;
        if (!readPoint(line, defaultRadius, fiducial)) {
            ++parsed.skippedLines;
            continue;
        }
        if (int(parsed.fiducials.size()) == kMaxPoints) {
            parsed.fiducials.clear();
            parsed.error = "it holds more than " + std::to_string(kMaxPoints) + " points";
            return parsed;
        }
        parsed.fiducials.push_back(fiducial);
    }
    return parsed;
}

std::string writeFile(std::string const& path, std::vector<Eigen::Vector3d> const& centers) {
    // Written beside the target and renamed over it, as images are: a link placed at the file's name
    // is replaced, not written through, and a failed export leaves the older file whole.
    AtomicFileWriter out(std::filesystem::u8path(path));
    for (Eigen::Vector3d const& center : centers) out.write(formatLine(center) + "\n");
    if (out.commit()) return {};
    return out.error().empty() ? std::string("writing failed") : out.error();
}

Parsed readFile(std::string const& path, double defaultRadius) {
    Parsed parsed;
    // Only regular files: a folder would read as empty, and a pipe or device could block or never end.
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(std::filesystem::u8path(path), statusError)) {
        parsed.error = statusError ? "it cannot be opened" + reasonOf(statusError.value())
                                   : std::string("it is not a regular file");
        return parsed;
    }
    errno = 0;
    std::ifstream in(std::filesystem::u8path(path), std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        parsed.error = "it cannot be opened" + reasonOf(errno);
        return parsed;
    }
    // One byte more than the limit tells a file at the limit from a larger one without reading on.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    if (in.bad()) {
        parsed.error = "it cannot be read";
        return parsed;
    }
    text.resize(std::size_t(in.gcount()));
    return parse(text, defaultRadius);
}

}  // namespace Kalvenor::FiducialPointList
