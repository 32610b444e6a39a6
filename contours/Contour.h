#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/core/factory/Flags.h"
#include "host/core/properties/Configurable.h"
#include "host/core/properties/Properties.h"

namespace Kalvenor {

class SharedImageSet;
template <typename T>
class TypedImage;

namespace Seg {

/// One contour of one frame of an image or label map: its points, the kind of curve they describe,
/// the label value it outlines and how it was made, with the settings it is drawn back with.
///
/// Frame of the points: world coordinates (millimetres), whatever made the contour. Drawn contours
/// come from annotations, which live in world coordinates; traced ones are taken from the frame's
/// centred image coordinates to world with that frame's `matrixToWorld()`. `labelMapFromContour`
/// maps them back through the frame's world-to-image matrix, so a traced contour returns onto the
/// pixels it came from whatever the frame's pose.
///
/// The record is written to and read from `Properties` (`configuration`, `configure`); a damaged or
/// foreign block always loads, with fallbacks and a warning for an unknown curve kind.
class Contour : public Configurable {
public:
    /// The kind of curve; stored by its text, never by its number.
    enum Type : std::int32_t {
        ClosedPolyLine = 0,  ///< "Closed PolyLine": straight segments, filled
        ClosedSpline = 1,    ///< "Closed Spline": filled
        ClosedLoop = 2,      ///< "Closed Loop": filled along a loop annotation built on the points
        SmartSpline = 3,     ///< "Smart Spline": filled
        OpenSpline = 4,      ///< "Open Spline": painted along 100 samples of a spline through the points
        OpenPolyline = 5,    ///< "Open Polyline": painted along straight segments
    };

    /// Bits telling how a contour was made. Only whole sets are compared or filtered; no single bit
    /// has a meaning of its own.
    enum CreationMode : std::uint32_t {
        Mode0 = 1u << 0,
        Mode1 = 1u << 1,
        Mode2 = 1u << 2,
        Mode3 = 1u << 3,
        Mode4 = 1u << 4,
        Mode5 = 1u << 5,
    };
    using CreationModes = Flags<CreationMode>;
    /// The set of a contour made without a mode of its own, and that of one traced from a label map.
    static constexpr std::uint32_t defaultCreationMode = Mode0;
    static constexpr std::uint32_t tracedCreationMode = Mode1 | Mode2 | Mode3 | Mode4 | Mode5;

    Contour() = default;
    Contour(Contour const&) = default;
    Contour(Contour&&) = default;
    Contour& operator=(Contour const&) = default;
    Contour& operator=(Contour&&) = default;
    ~Contour() override;

    /// Writes "points", "labelValue", "type", "name", "frame", "creationMode", the optional
    /// "marginOrRadius" and "adaptiveness" when set, and the block "display configuration".
    void configuration(Properties* p) const override;
    /// Reads the keys written by `configuration`; missing keys leave their fields as they were,
    /// except "type", whose absence gives type 0 with a warning.
    void configure(Properties const* p) override;

    static std::string typeToString(Type const& t);
    static Type stringToType(std::string const& s);

    /// The pixels of the contour in frame `frame` of `image` (-1: the focused frame): a new one-channel
    /// unsigned 8-bit image in that frame's layout, 1 on the region (closed kinds) or along the
    /// brush stroke (open kinds), 0 elsewhere. Never null. Open kinds paint on the GPU: GL thread.
    /// A contour that cannot be rasterised (no such frame; an open kind without the OpenGL
    /// context) gives an image of no voxels, with an error log.
    std::unique_ptr<TypedImage<unsigned char>> labelMapFromContour(SharedImageSet& image,
                                                                   int frame = -1) const;

    CreationModes creationMode{defaultCreationMode};
    Type type = ClosedPolyLine;
    std::vector<Eigen::Vector3d> points;
    int labelValue = 1;
    int frame = 0;
    std::string name;
    /// Closed kinds: pixels on each side of the contour searched for an edge; open kinds: brush
    /// radius in pixels.
    std::optional<int> marginOrRadius;
    /// Open kinds: brush adaptiveness in percent (0 to 100).
    std::optional<int> adaptiveness;
    /// The display settings of the annotation that showed the contour, kept verbatim.
    Properties displayConfiguration;
};

/// Equal in type, creation mode, label value, frame, optional settings and every point coordinate
/// (exactly; a NaN never compares equal). Name and display configuration take no part.
bool operator==(Contour const& a, Contour const& b);
bool operator!=(Contour const& a, Contour const& b);

}  // namespace Seg
}  // namespace Kalvenor
