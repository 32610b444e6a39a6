#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/data/geometry/ShapeFitting.h"

using namespace Kalvenor::Geometry;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<Eigen::Vector2d> ellipsePoints(Ellipse2D const& ellipse, int n, double from = 0.0,
                                           double to = 2 * kPi) {
    std::vector<Eigen::Vector2d> points;
    for (int i = 0; i < n; ++i) points.push_back(ellipse.getPoint(from + (to - from) * i / n));
    return points;
}

}  // namespace

TEST(FitLine, TotalLeastSquaresLines) {
    struct Case {
        char const* name;
        std::vector<Eigen::Vector2d> points;
        Eigen::Vector3d expected;
    };
    double const s = 1.0 / std::sqrt(5.0);
    Case const cases[] = {
        {"horizontal row", {{0, 3}, {1, 3}, {2, 3}, {5, 3}}, {0, 1, -3}},
        {"vertical column", {{2, -1}, {2, 0}, {2, 4}}, {-1, 0, 2}},
        // y = 2x + 1; a vertical spread that ordinary least squares in y would fit differently.
        {"steep line", {{0, 1}, {1, 3}, {2, 5}, {3, 7}}, {-2 * s, s, -s}},
        // Symmetric scatter about y = x: total least squares keeps the diagonal.
        {"scatter about the diagonal",
         {{0, 0.5}, {0.5, 0}, {2, 2.5}, {2.5, 2}},
         {-std::sqrt(0.5), std::sqrt(0.5), 0}},
        {"single point", {{4, -2}}, {0, 1, 2}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Vector3d line;
        ASSERT_EQ(fitLine(c.points, &line, nullptr), 0);
        EXPECT_TRUE(line.isApprox(c.expected, 1e-12) || (line - c.expected).norm() < 1e-12)
            << line.transpose();
    }
}

TEST(FitLine, ResidualIsTheRootMeanSquareDistance) {
    std::vector<Eigen::Vector2d> const points = {{0, 1}, {0, -1}, {3, 1}, {3, -1}};
    Eigen::Vector3d line;
    double residual = -1.0;
    ASSERT_EQ(fitLine(points, &line, &residual), 0);
    EXPECT_TRUE(line.isApprox(Eigen::Vector3d(0, 1, 0), 1e-12)) << line.transpose();
    EXPECT_NEAR(residual, 1.0, 1e-12);
}

TEST(FitLine, RefusesNoPointsAndNonFinitePoints) {
    Eigen::Vector3d line(7, 7, 7);
    EXPECT_EQ(fitLine({}, &line, nullptr), 1);
    EXPECT_EQ(fitLine({{1, 1}}, nullptr, nullptr), 1);
    EXPECT_EQ(fitLine({{1, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}}, &line, nullptr), 2);
    EXPECT_EQ(line, Eigen::Vector3d(7, 7, 7)) << "nothing written on failure";
}

TEST(FitEllipse, RecoversAnEllipseFromItsBoundary) {
    double const angle = 40.0 * kPi / 180.0;
    Ellipse2D const truth({3, -2}, 4.0 * Eigen::Vector2d(std::cos(angle), std::sin(angle)), 1.5);
    for (auto const& [from, to] : {std::pair{0.0, 2 * kPi}, std::pair{-0.5, 1.5}}) {
        SCOPED_TRACE(to - from);
        std::optional<Ellipse2D> const fitted = fitEllipse(ellipsePoints(truth, 40, from, to));
        ASSERT_TRUE(fitted);
        EXPECT_TRUE(fitted->center().isApprox(truth.center(), 1e-9));
        EXPECT_TRUE(fitted->majorSemiAxis().isApprox(truth.majorSemiAxis(), 1e-9))
            << fitted->majorSemiAxis().transpose();
        EXPECT_NEAR(fitted->minorSemiAxisLength(), 1.5, 1e-9);
    }
}

TEST(FitEllipse, MajorAxisPointsTowardsPositiveX) {
    Ellipse2D const upright({0, 0}, {0, -3}, 1.0);
    std::optional<Ellipse2D> const fitted = fitEllipse(ellipsePoints(upright, 12));
    ASSERT_TRUE(fitted);
    EXPECT_TRUE(fitted->majorSemiAxis().isApprox(Eigen::Vector2d(0, 3), 1e-9))
        << fitted->majorSemiAxis().transpose();
    Ellipse2D const leaning({0, 0}, {-2, -2}, 1.0);
    std::optional<Ellipse2D> const leaningFit = fitEllipse(ellipsePoints(leaning, 12));
    ASSERT_TRUE(leaningFit);
    EXPECT_TRUE(leaningFit->majorSemiAxis().isApprox(Eigen::Vector2d(2, 2), 1e-9));
}

TEST(FitEllipse, FailsWhereNoEllipseIsDetermined) {
    std::vector<Eigen::Vector2d> const collinear = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
    EXPECT_FALSE(fitEllipse(collinear));
    EXPECT_FALSE(fitEllipse({{1, 1}})) << "a single point";
    EXPECT_FALSE(fitEllipse(std::vector<Eigen::Vector2d>(8, Eigen::Vector2d(2, 3)))) << "one spot";
    EXPECT_FALSE(fitEllipse({{1, 0}, {0, 1}, {-1, 0}, {0, -1}})) << "four points";
    std::vector<Eigen::Vector2d> withNan = ellipsePoints(Ellipse2D({0, 0}, {2, 0}, 1), 10);
    withNan[3].x() = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(fitEllipse(withNan));
}
