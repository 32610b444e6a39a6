/*
 * Converts colours between RGB and HSV, builds palettes from HSV tones and maps points by affine
 * matrices. The functions share no state, and the palette takes its colours from HSVtoRGB.
 */
#include "host/core/util/MathUtils.h"

#include <algorithm>
#include <cmath>

namespace Kalvenor {
namespace Math {

std::vector<Eigen::Vector3d> generateUniqueColors(int count, bool alternate) {
    constexpr double goldenRatioFraction = 0.61803398874989484820;
    struct Tone {
        double saturation, value;
    };
    constexpr Tone bright{0.85, 0.95};
    constexpr Tone soft{0.6, 0.75};
    std::vector<Eigen::Vector3d> colors;
    for (int i = 0; i < count; ++i) {
        // Entry 2 lands at 1.236 turns, which wraps to 0.236, a hue of about 85 degrees.
        double hue = std::fmod(i * goldenRatioFraction, 1.0) * 360.0;
        Tone tone = (alternate && i % 2 == 1) ? soft : bright;
        colors.push_back(HSVtoRGB(hue, tone.saturation, tone.value));
    }
    return colors;
}

Eigen::Vector3d RGBtoHSV(double r, double g, double b) {
    double const maximum = std::max({r, g, b});
    double const minimum = std::min({r, g, b});
    double const delta = maximum - minimum;
    double hue = 0.0;
    // Grey has no spread, so this also avoids dividing by zero.
    if (delta > 0.0) {
        if (maximum == r)
            hue = 60.0 * std::fmod((g - b) / delta, 6.0);
        else if (maximum == g)
            hue = 60.0 * ((b - r) / delta + 2.0);
        else
            hue = 60.0 * ((r - g) / delta + 4.0);
        // fmod keeps the sign of its dividend, so reds with more blue than green come out
        // negative: (1, 0, 0.5) gives -30, which becomes 330.
        if (hue < 0.0) hue += 360.0;
    }
    double const saturation = maximum > 0.0 ? delta / maximum : 0.0;
    return {hue, saturation, maximum};
}

Eigen::Vector3d HSVtoRGB(double h, double s, double v) {
    double hue = std::fmod(h, 360.0);
    if (hue < 0.0) hue += 360.0;
    double const chroma = v * s;
    double const sector = hue / 60.0;
    // The middle component rises and falls across each pair of sectors: hue 90 is sector 1.5, so x
    // is half the chroma.
    double const x = chroma * (1.0 - std::fabs(std::fmod(sector, 2.0) - 1.0));
    double const m = v - chroma;
    Eigen::Vector3d rgb;
    switch (static_cast<int>(sector)) {
        case 0:
            rgb = {chroma, x, 0};
            break;
        case 1:
            rgb = {x, chroma, 0};
            break;
        case 2:
            rgb = {0, chroma, x};
            break;
        case 3:
            rgb = {0, x, chroma};
            break;
        case 4:
            rgb = {x, 0, chroma};
            break;
        default:
            rgb = {chroma, 0, x};
            break;
    }
    // Adding m lifts the largest component to v and the smallest to v - chroma.
    return rgb.array() + m;
}

Eigen::Vector3d transformPointAffine(Eigen::Matrix4d const& matrix, Eigen::Vector3d const& point) {
    return matrix.topLeftCorner<3, 3>() * point + matrix.topRightCorner<3, 1>();
}

}  // namespace Math
}  // namespace Kalvenor
