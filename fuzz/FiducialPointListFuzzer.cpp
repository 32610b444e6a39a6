// Feeds arbitrary bytes to the fiducial point-list reader. Whatever it takes must respect its bounds
// (points, finite coordinates, positive radii); a refusal takes nothing; and the centres it read, written
// back as a point list, must read again as the same number of points within the writer's six digits.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "fiducials/FiducialPointList.h"
#include "host/fuzz/FuzzSupport.h"

using namespace Kalvenor;
using Fuzz::check;
namespace List = Kalvenor::FiducialPointList;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    double const defaultRadius = 3.0;
    List::Parsed const parsed = List::parse(text, defaultRadius);
    if (!parsed.error.empty()) {
        check(parsed.fiducials.empty());
        return 0;
    }
    check(int(parsed.fiducials.size()) <= List::kMaxPoints);
    check(parsed.skippedLines >= 0);
    std::string written;
    for (auto const& fiducial : parsed.fiducials) {
        check(fiducial.center.allFinite());
        check(std::isfinite(fiducial.radius) && fiducial.radius > 0.0);
        written += List::formatLine(fiducial.center) + "\n";
    }
    List::Parsed const again = List::parse(written, defaultRadius);
    check(again.error.empty() || written.size() > List::kMaxFileBytes);
    if (!again.error.empty()) return 0;
    check(again.fiducials.size() == parsed.fiducials.size());
    check(again.skippedLines == 0);
    for (std::size_t i = 0; i < again.fiducials.size(); ++i) {
        check(again.fiducials[i].radius == defaultRadius);
        for (int k = 0; k < 3; ++k) {
            double const original = parsed.fiducials[i].center[k];
            double const reread = again.fiducials[i].center[k];
            check(std::abs(reread - original) <= 5e-6 * std::abs(original) + 1e-300);
        }
    }
    return 0;
}
