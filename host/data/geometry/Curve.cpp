/*
 * Fits a natural cubic spline once, in the constructor, and later evaluates it from the stored
 * samples and second derivatives. The three member vectors have equal length and m_x is strictly
 * increasing, so the interval widths used as divisors are never zero.
 */
#include "host/data/geometry/Curve.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "host/core/log/Log.h"

namespace Kalvenor {

Curve::Curve() = default;

Curve::Curve(std::vector<double> const& x, std::vector<double> const& y) {
    if (x.size() != y.size())
        KALVENOR_LOG(Log::Warning, "Data.Geometry",
                     "Curve with " + std::to_string(x.size()) + " x values and " + std::to_string(y.size()) +
                         " y values; the extra values are ignored");
    std::vector<std::pair<double, double>> samples;
    // Dropping NaN here also protects the sort below, whose comparison needs a consistent order.
    for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
        if (std::isfinite(x[i]) && std::isfinite(y[i])) samples.emplace_back(x[i], y[i]);
    std::stable_sort(samples.begin(), samples.end(),
                     [](auto const& a, auto const& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < samples.size();) {
        std::size_t j = i;
        double sum = 0.0;
        // The samples (1, 2), (1, 4), (2, 5) become (1, 3), (2, 5). The first comparison matches
        // the sample with itself, so j - i is at least 1.
        for (; j < samples.size() && samples[j].first == samples[i].first; ++j) sum += samples[j].second;
        m_x.push_back(samples[i].first);
        m_y.push_back(sum / double(j - i));
        i = j;
    }

    // Tridiagonal system of the natural spline's second derivatives (Thomas algorithm).
    std::size_t const n = m_x.size();
    m_second.assign(n, 0.0);
    // Without interior samples there is nothing to solve, and the unsigned n - 2 below would wrap
    // for n < 2.
    if (n < 3) return;
    std::vector<double> diagonal(n, 0.0), right(n, 0.0);
    for (std::size_t i = 1; i + 1 < n; ++i) {
        double const h0 = m_x[i] - m_x[i - 1], h1 = m_x[i + 1] - m_x[i];
        diagonal[i] = 2.0 * (h0 + h1);
        // For x = 0, 1, 2 and y = 0, 1, 0 the single row has diagonal 4 and right side -12, so the
        // middle second derivative is -3.
        right[i] = 6.0 * ((m_y[i + 1] - m_y[i]) / h1 - (m_y[i] - m_y[i - 1]) / h0);
    }
    // Row 1 needs no elimination because the second derivative at sample 0 is fixed at 0.
    for (std::size_t i = 2; i + 1 < n; ++i) {
        double const h0 = m_x[i] - m_x[i - 1];
        double const factor = h0 / diagonal[i - 1];
        diagonal[i] -= factor * h0;
        right[i] -= factor * right[i - 1];
    }
    for (std::size_t i = n - 2; i >= 1; --i) {
        double const h1 = m_x[i + 1] - m_x[i];
        m_second[i] = (right[i] - h1 * m_second[i + 1]) / diagonal[i];
    }
}

Curve::~Curve() = default;

double Curve::evaluate(double x) const {
    std::size_t const n = m_x.size();
    if (n == 0) return 0.0;
    if (n == 1) return m_y[0];
    // NaN would fail both range tests below and lead to an index past the last interval.
    if (std::isnan(x)) return x;
    auto slopeAt = [this](std::size_t i, bool atEnd) {
        double const h = m_x[i + 1] - m_x[i];
        double const chord = (m_y[i + 1] - m_y[i]) / h;
        return atEnd ? chord + h * (m_second[i] + 2.0 * m_second[i + 1]) / 6.0
                     : chord - h * (2.0 * m_second[i] + m_second[i + 1]) / 6.0;
    };
    // With the samples 0, 1, 0 above, the start slope is 1 + 3 / 6 = 1.5, so x = -1 gives -1.5.
    if (x <= m_x.front()) return m_y.front() + (x - m_x.front()) * slopeAt(0, false);
    if (x >= m_x.back()) return m_y.back() + (x - m_x.back()) * slopeAt(n - 2, true);
    // Here x lies strictly between the end samples, so i + 1 is a valid index; an x equal to a
    // sample selects the interval starting there.
    std::size_t const i = std::size_t(std::upper_bound(m_x.begin(), m_x.end(), x) - m_x.begin()) - 1;
    double const h = m_x[i + 1] - m_x[i];
    double const a = (m_x[i + 1] - x) / h, b = (x - m_x[i]) / h;
    // At x = 0.5 in the same example the chord gives 0.5 and the cubic term adds 0.1875.
    return a * m_y[i] + b * m_y[i + 1] +
           ((a * a * a - a) * m_second[i] + (b * b * b - b) * m_second[i + 1]) * h * h / 6.0;
}

std::vector<double> Curve::evaluate(std::vector<double> const& x) const {
    std::vector<double> values;
    values.reserve(x.size());
    for (double v : x) values.push_back(evaluate(v));
    return values;
}

}  // namespace Kalvenor
