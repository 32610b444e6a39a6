/*
 * Searches a volume for the first place where a line passes to the far side of an intensity
 * threshold. A setter stores the line in pixel coordinates; compute() checks the inputs, moves a
 * start outside the volume to the entry point and turns the line's length into a budget of
 * one-pixel steps. walk() samples the image along the way and stores a crossing only after a long
 * enough run. The getters convert that point on demand, so the line must be set before compute()
 * and results read after it.
 */
#include "shapes/LineToIsosurfaceIntersectionAlgorithm.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <variant>

#include "host/core/log/Log.h"
#include "host/data/geometry/Intersection.h"
#include "host/data/image/SharedImageSet.h"

namespace Kalvenor {

namespace {

/// The step budget's bound: a line without end counts as this long.
constexpr double kLengthBound = 2147483647.0;

void logMessage(Log::Level level, std::string const& text) {
    KALVENOR_LOG(level, "", text);
}

}  // namespace

LineToIsosurfaceIntersectionAlgorithm::LineToIsosurfaceIntersectionAlgorithm(SharedImageSet& image)
    : Algorithm(DataList({&image})), m_image(&image) {
    thresholdingMode.setAttribute("values", "AboveThenBelow,BelowThenAbove");
    thresholdingMode.setParamType(PropertiesDetail::ParamType::Enumeration);
}

LineToIsosurfaceIntersectionAlgorithm::~LineToIsosurfaceIntersectionAlgorithm() = default;

// With a null `algorithm` this only tests the data; otherwise the caller receives a newly
// allocated object. A sequence is tried before a single volume.
bool LineToIsosurfaceIntersectionAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* volume = data.getImage(Data::VolumeSequence, Data::CT);
    if (!volume) volume = data.getImage(Data::Volume, Data::CT);
    if (!volume) return false;
    if (algorithm) *algorithm = new LineToIsosurfaceIntersectionAlgorithm(*volume);
    return true;
}

void LineToIsosurfaceIntersectionAlgorithm::setLineInPixelCoordinates(Geometry::LineBase const& line) {
    if (dynamic_cast<Geometry::LineSegment const*>(&line) || dynamic_cast<Geometry::Line const*>(&line))
        m_line = line.clone();
}

void LineToIsosurfaceIntersectionAlgorithm::setLineInWorldCoordinates(Geometry::LineBase const& line) {
    SharedImage const* image = m_image->empty() ? nullptr : m_image->get(-1);
    if (!image) return;
    Eigen::Vector3d const start = image->worldToPixel(line.point());
    if (auto const* segment = dynamic_cast<Geometry::LineSegment const*>(&line)) {
        setLineInPixelCoordinates(Geometry::LineSegment(start, image->worldToPixel(segment->end())));
    } else if (auto const* infinite = dynamic_cast<Geometry::Line const*>(&line)) {
        // worldToPixel() maps positions, so the direction is found as the difference of two mapped
        // points; mapping it directly would mix in the pose's translation.
        Eigen::Vector3d const ahead = image->worldToPixel(line.point() + infinite->direction());
        setLineInPixelCoordinates(Geometry::Line(start, ahead - start));
    }
}

void LineToIsosurfaceIntersectionAlgorithm::compute() {
    setStatus(1);
    // Cleared before the checks, so a run that fails leaves no crossing from an earlier one.
    m_intersection.reset();
    // The unsigned cast also rejects negative modes, since -1 becomes a huge value.
    if (static_cast<unsigned>(thresholdingMode.value()) > 1u) {
        logMessage(Log::Error, "Invalid thresholding mode!");
        setStatus(2);
        return;
    }
    if (!m_line) {
        logMessage(Log::Error, "No line was not set");
        setStatus(3);
        return;
    }
    // Comparisons with NaN are false, so a NaN position would pass the bounds test in walk() and
    // never count as having left the volume.
    if (!m_line->point().allFinite() || !m_line->direction().allFinite()) {
        logMessage(Log::Error, "The line is not finite");
        setStatus(2);
        return;
    }
    if (m_line->direction().isZero(0.0)) {
        logMessage(Log::Error, "Degenerate line: start and end coincide");
        setStatus(2);
        return;
    }
    MemImage const* image = m_image->empty() ? nullptr : m_image->mem(-1);
    if (!image) {
        logMessage(Log::Error, "No image to search in");
        setStatus(3);
        return;
    }
    Eigen::Vector3d const extent(image->width(), image->height(), image->slices());
    Eigen::Vector3d position = m_line->point();
    Eigen::Vector3d step = m_line->direction();
    if (step.squaredNorm() > 0.0) step.normalize();
    // The fraction is dropped: a segment 30.5 pixels long gets 30 steps. The bound for an endless
    // line is the largest 32-bit int, so the cast still fits.
    long long steps = static_cast<int>(m_line->length(kLengthBound));

    Geometry::AlignedBox const volume(Eigen::Vector3d::Zero(), extent);
    if (!volume.contains(position)) {
        logMessage(Log::Trace, "Start lies outside of volume: move to first position within volume");
        std::optional<Geometry::LineSegment> inside;
        Geometry::LineBoxIntersection clipped = nullptr;
        if (auto const* line = dynamic_cast<Geometry::Line const*>(m_line.get()))
            clipped = Geometry::intersection(volume, *line);
        else if (auto const* segment = dynamic_cast<Geometry::LineSegment const*>(m_line.get()))
            clipped = Geometry::intersection(volume, *segment);
        // Only an overlap with a length gives a start; every other result leaves `inside` empty
        // and ends with status 2.
        if (auto const* segment = std::get_if<Geometry::LineSegment>(&clipped)) inside = *segment;
        if (!inside) {
            logMessage(Log::Trace, "Cannot move: Line does not intersect with volume");
            setStatus(2);
            return;
        }
        // Just past the entry point, so that rounding cannot leave the start outside.
        Eigen::Vector3d const entry = inside->start() + 0.001 * step;
        // Takes the stretch skipped outside the volume off the budget. For a segment from x =
        // -10.5 to 20 the entry is x = 0.001 and 10 of the 30 steps go, so the last of the
        // remaining 20 ends at x = 20.001.
        steps -= static_cast<long long>((entry - position).norm() - 0.001);
        position = entry;
    }
    if (steps <= 0) {
        logMessage(Log::Debug, "Line does not intersect with volume, but was supposed to");
        setStatus(2);
        return;
    }
    walk(position, step, steps);
    setStatus(0);
}

void LineToIsosurfaceIntersectionAlgorithm::walk(Eigen::Vector3d position, Eigen::Vector3d const& step,
                                                 long long steps) {
    MemImage const& image = *m_image->mem(-1);
    Eigen::Vector3d const extent(image.width(), image.height(), image.slices());
    // Samples are compared as value / scale - shift: with scale 1 and shift 1024, a stored 74
    // reads as -950.
    double const scale = image.scale(), shift = image.shift();
    double const isoValue = threshold.value();
    bool const farBelow = thresholdingMode.value() == AboveThenBelow;
    int const needed = minConsecutiveVoxels.value();
    double smallest = std::numeric_limits<double>::max();
    double largest = -std::numeric_limits<double>::max();
    int run = 0;
    std::optional<Eigen::Vector3d> candidate;
    for (;;) {
        if ((position.array() < 0.0).any() || (position.array() > extent.array()).any()) break;
        // The lookup clamps to the pixel centres, so positions in the volume's last half pixel
        // read the border pixels.
        double const value =
            image.interpolatedValue(0, 1, 0, position.x(), position.y(), position.z()) / scale - shift;
        smallest = std::min(smallest, value);
        largest = std::max(largest, value);
        if (farBelow ? value < isoValue : value > isoValue) {
            // Set only on a run's first sample and dropped when the run breaks. With two samples
            // needed below -950, the values -900, -960, -940, -970, -980 at x = 5 to 9 give first
            // x = 5, then nothing, then x = 7, which is reported.
            if (!candidate) candidate = position - step;
            if (++run >= needed) break;
        } else {
            run = 0;
            candidate.reset();
        }
        // Counted after sampling, so a budget of 3 steps reads 4 samples, the start included.
        if (--steps == -1) break;
        position += step;
    }
    // The exact comparison works because a run starting at the line's first point got its
    // candidate from the same subtraction. A start moved to the volume's entry differs, so a run
    // from there does count. A required run below 1 finds nothing, as `run` is already 1 at the
    // first far sample.
    if (run != needed || !candidate || *candidate == m_line->point() - step) {
        std::ostringstream message;
        message << "No intersection found: range of values on path: [" << smallest << ":" << largest << "]";
        logMessage(Log::Debug, message.str());
        return;
    }
    m_intersection = candidate;
}

std::optional<Eigen::Vector3d> LineToIsosurfaceIntersectionAlgorithm::getIntersectionInPixelCoordinates() {
    return m_intersection;
}

std::optional<Eigen::Vector3d> LineToIsosurfaceIntersectionAlgorithm::getIntersectionInWorldCoordinates() {
    if (!m_intersection || m_image->empty()) return std::nullopt;
    return m_image->get(-1)->pixelToWorld(*m_intersection);
}

std::optional<Eigen::Vector2d>
LineToIsosurfaceIntersectionAlgorithm::getIntersectionCylindricalCoordinates() {
    std::optional<Eigen::Vector3d> const world = getIntersectionInWorldCoordinates();
    if (!world) return std::nullopt;
    // The angle is in radians from -pi to pi: the world point (0, 5, 12) gives (12, pi/2).
    return Eigen::Vector2d(world->z(), std::atan2(world->y(), world->x()));
}

}  // namespace Kalvenor
