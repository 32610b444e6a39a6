#pragma once

#include <vector>

namespace Kalvenor {

/// A smooth function y(x) through sample points: the natural cubic spline (second derivative 0 at
/// both ends), continued beyond the first and last sample by straight lines with the end slopes.
///
/// The samples are sorted by x; samples with equal x are merged into one with the mean y, and
/// samples with a non-finite x or y are left out. No sample gives 0 everywhere, one sample a
/// constant, two a straight line.
class Curve {
public:
    Curve();
    Curve(std::vector<double> const& x, std::vector<double> const& y);
    ~Curve();

    /// The samples as kept (sorted, merged).
    std::vector<double> const& x() const { return m_x; }
    std::vector<double> const& y() const { return m_y; }

    double evaluate(double x) const;
    std::vector<double> evaluate(std::vector<double> const& x) const;

private:
    std::vector<double> m_x;
    std::vector<double> m_y;
    /// Second derivatives at the samples.
    std::vector<double> m_second;
};

}  // namespace Kalvenor
