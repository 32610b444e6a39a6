#pragma once

#include <Eigen/Core>
#include <utility>
#include <vector>

#include "shapes/ReferenceShape.h"

namespace Kalvenor {

class SharedImage;

namespace Seg {

/// Two world points: a caliper's ends, or an axis' start and end.
using PointPair = std::pair<Eigen::Vector3d, Eigen::Vector3d>;

/// The measurable result of fitting a shape to one label of a 2D label image: markers (calipers
/// that span the structure at a relative position t from −1 to 1), axes and contours, as world
/// points. Complete when constructed; held through a pointer to this base and never copied.
///
/// Callers ask for indices below the counts. An index a structure lacks answers two zero points or
/// an empty list, so that a panel still holding sliders of an earlier structure stays safe.
class SegmentedStructure {
public:
    virtual ~SegmentedStructure();
    SegmentedStructure(SegmentedStructure const&) = delete;
    SegmentedStructure& operator=(SegmentedStructure const&) = delete;

    virtual PointPair markers(int index, double t) const;
    virtual PointPair axis(int index) const;
    virtual std::vector<Eigen::Vector3d> contour(int index) const;
    virtual bool isOk() const = 0;

    int numMarkers() const { return m_numMarkers; }
    int numAxes() const { return m_numAxes; }
    int numContours() const { return m_numContours; }

protected:
    SegmentedStructure(int markers, int axes, int contours);

    int m_numMarkers;
    int m_numAxes;
    int m_numContours;
};

/// The outline of a label, traced and resampled about every four pixel spacings. Marker 0 is a
/// vertical caliper and marker 1 a horizontal one, swept across the outline's bounding box.
class SegmentedBlob : public SegmentedStructure {
public:
    /// Traces the label in the image's first slice and keeps its longest outline.
    SegmentedBlob(SharedImage const* image, unsigned char label);
    /// The structure of a given outline (world points, in order along the curve).
    explicit SegmentedBlob(std::vector<Eigen::Vector3d> const& points);

    /// Takes the outline, its bounding box and the counts 2, 0, 1; an empty list warns and makes
    /// the blob not ok, keeping whatever it held before.
    void constructFromContour(std::vector<Eigen::Vector3d> const& points);

    /// Index 0: the outline's lowest and highest point on the vertical line at x = centre.x + t ·
    /// halfSize.x (the closing segment from the last point to the first is not used); index 1 the
    /// same horizontally. Where the line meets no segment, the largest finite double and its
    /// negative stand in.
    PointPair markers(int index, double t) const override;
    /// The outline, for index 0.
    std::vector<Eigen::Vector3d> contour(int index) const override;
    bool isOk() const override { return m_ok; }

private:
    bool m_ok = false;
    std::vector<Eigen::Vector3d> m_contour;
    Eigen::Vector3d m_halfSize = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
};

/// A structure measured in the frame of a reference shape: the label's boundary pixels split by the
/// side of the frame's axis 0 they lie on (local y above 0: top, else bottom), each list sorted by
/// local x. Its one marker joins the top and the bottom boundary at a position along axis 0.
class SegmentedStructureWithReference : public SegmentedStructure {
public:
    /// Borrows the reference; counts 1, 0, 0.
    explicit SegmentedStructureWithReference(ReferenceShape const* reference);

    /// Boundary pixels of the label (4-neighbourhood; the outermost rows and columns are skipped)
    /// in the image's first slice. Appends to the lists and sorts them.
    void computeTopAndBottomPoints(SharedImage const* image, unsigned char label);
    /// The given world points. Appends to the lists and sorts them.
    void computeTopAndBottomPoints(std::vector<Eigen::Vector3d> const& points);

    /// Index 0: the top and bottom boundary, interpolated at x = lower + (t + 1) · (upper − lower) / 2
    /// of the reference's axis 0, mapped to the world.
    PointPair markers(int index, double t) const override;
    bool isOk() const override { return m_reference->isOk(); }

protected:
    std::vector<Eigen::Vector3d> const& topPoints() const { return m_top; }
    std::vector<Eigen::Vector3d> const& bottomPoints() const { return m_bottom; }
    ReferenceShape const& referenceShape() const { return *m_reference; }

private:
    void addLocalPoint(Eigen::Vector3d const& world);
    void sortPoints();

    std::vector<Eigen::Vector3d> m_top;
    std::vector<Eigen::Vector3d> m_bottom;
    ReferenceShape const* m_reference;
};

/// A line fitted to the label; the marker measures the label across the line, the axis is the
/// fitted line between the (margin-narrowed) bounds.
class SegmentedLine2DStructure : public SegmentedStructureWithReference {
public:
    /// Fits the line, narrows axis 0 by `margin` (world units) at both ends, collects the boundary.
    SegmentedLine2DStructure(SharedImage const* image, unsigned char label, double margin);
    SegmentedLine2DStructure(Line2DReferenceShape reference, std::vector<Eigen::Vector3d> const& points);

    PointPair axis(int index) const override;
    /// 0: the top points, 1: the bottom points, in local coordinates.
    std::vector<Eigen::Vector3d> contour(int index) const override;
    Line2DReferenceShape const& reference() const { return m_shape; }

private:
    Line2DReferenceShape m_shape;
};

/// An ellipse fitted to the label; the marker measures the label across the ellipse at an angle
/// (for a ring, its thickness there).
class SegmentedEllipseStructure : public SegmentedStructureWithReference {
public:
    /// Fits the ellipse, narrows the angle range by `margin` (radians) at both ends, collects the
    /// boundary.
    SegmentedEllipseStructure(SharedImage const* image, unsigned char label, double margin);
    SegmentedEllipseStructure(EllipseReferenceShape reference, std::vector<Eigen::Vector3d> const& points);

    EllipseReferenceShape const& reference() const { return m_shape; }

private:
    EllipseReferenceShape m_shape;
};

}  // namespace Seg
}  // namespace Kalvenor
