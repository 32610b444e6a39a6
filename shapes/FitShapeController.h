#pragma once

#include <Eigen/Core>
#include <memory>
#include <vector>

#include "host/gui/controllers/DefaultAlgorithmController.h"

class QSlider;

namespace Kalvenor {

class FitShapeAlgorithm;
class GlLine;
class GlObject;
class GlSpline;
class GlView;

/// The fit-shape panel: the host's default panel, and after every successful run the fitted
/// structure drawn into the display's first 2D view: a line per marker with its own slider (−1000
/// to 1000 for t from −1 to 1), a line per axis, a closed spline per contour and, for an ellipse
/// section, the arc of the fitted ellipse over the section's angle range. A failed run leaves the
/// display as it was. The panel only reads the algorithm's structure. GUI thread only.
class FitShapeController : public DefaultAlgorithmController {
    Q_OBJECT

public:
    /// One marker of the display: its slider (parented by the panel's layout) and its line.
    struct MarkerSlider {
        MarkerSlider(QSlider* slider, std::unique_ptr<GlLine>&& line, bool inverted);
        MarkerSlider(MarkerSlider&&) noexcept;
        MarkerSlider& operator=(MarkerSlider&&) noexcept;
        ~MarkerSlider();

        /// Shows or hides line and slider together; nothing without a line.
        void setVisible(bool visible) const;
        /// The line's visibility; false without a line.
        bool visible() const;

        QSlider* slider;
        /// Negate the slider's value (while the 2D view is not flipped); false for every marker made here.
        bool inverted;
        std::unique_ptr<GlLine> line;
    };

    explicit FitShapeController(FitShapeAlgorithm* algorithm);
    ~FitShapeController() override;

    /// Runs the algorithm through the default panel and redraws the structure on success.
    void onCompute() override;

    /// Takes everything shown out of the 2D view and destroys it, sliders included.
    void clearDisplay();
    /// Adds a marker: a slider at the end of the panel and a line in the 2D view.
    void addMarkers(Eigen::Vector3d const& colour, bool inverted);
    /// Adds an axis line. `flag` is kept for the host line's display option, which this host's
    /// lines do not have.
    void addAxis(Eigen::Vector3d const& colour, bool flag);
    /// Adds a contour spline without control-point marks.
    void addContour(Eigen::Vector3d const& colour, bool closed);
    /// Moves marker `index` to t = value / 1000 along the structure.
    void onSliderMove(int index, int value);

    std::vector<MarkerSlider> const& markerSliders() const { return m_markers; }
    std::vector<std::unique_ptr<GlLine>> const& axisLines() const { return m_axes; }
    std::vector<std::unique_ptr<GlSpline>> const& contourSplines() const { return m_contours; }
    /// The ellipse arc shown, or null.
    GlObject* ellipseSection() const { return m_ellipseSection.get(); }

private:
    /// The GL view of the display's first 2D view; null without one.
    GlView* view2D() const;
    void show(GlObject* object) const;
    void hide(GlObject* object) const;
    void repaint() const;

    FitShapeAlgorithm* m_algorithm;
    std::unique_ptr<GlObject> m_ellipseSection;
    std::vector<std::unique_ptr<GlLine>> m_axes;
    std::vector<MarkerSlider> m_markers;
    std::vector<std::unique_ptr<GlSpline>> m_contours;
};

}  // namespace Kalvenor
