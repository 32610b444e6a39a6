#pragma once

#include <Eigen/Core>
#include <memory>
#include <optional>
#include <vector>

#include "host/core/signals/SignalImpl.h"
#include "host/core/signals/SignalReceiver.h"
#include "host/gui/drawables/GlCircle.h"
#include "seg/tools/GlIsolineRenderer.h"

namespace Kalvenor {
class DisplayWidgetMultiAdapter;
class GlView;
namespace GUI {
class EventResult;
class View;
class ViewObject;
}  // namespace GUI
}  // namespace Kalvenor

namespace Kalvenor::Seg {

class LabelPainter;

/// The interactive paint brush over a `LabelPainter`: in the slice views (and curved views) it
/// serves, mouse strokes paint the painter's label (left button) or erase (right button, also
/// with both held), segment by segment from the previous event's point to the current one, so
/// that fast strokes stay continuous. A circle and an outline of the exact footprint the next
/// paint would produce (the painter's stencil) show where the brush is; other slice views can
/// follow the stroke, and strokes in slice views can be kept to the view's slice.
///
/// The owner makes the painter current on an image and its label map, creates the brush on the
/// painter and either a display or a list of views, and calls `enable()`. The brush never
/// changes the painter's targets.
///
/// Views: with a display, the brush serves the display's views as they are at each call and
/// refreshes the display after changes. With a list of views, the brush keeps a copy of the list
/// as it was given: later changes of the caller's vector are not seen, nothing is refreshed and
/// no views are linked. Either way the views must outlive the brush, or the brush must be
/// disabled (or destroyed) before a view goes.
///
/// GUI thread only, with the GL context (the constructor makes the outline renderer's GL
/// objects, and painting needs the context). Signals are emitted synchronously from the view's
/// event handling.
class Brush : public SignalReceiver {
public:
    Brush(LabelPainter& painter, DisplayWidgetMultiAdapter display);
    Brush(LabelPainter& painter, std::vector<GUI::View*> const& views);
    /// Disables the brush first, so that no view keeps a pointer to its objects.
    ~Brush() override;
    Brush(Brush const&) = delete;
    Brush& operator=(Brush const&) = delete;

    /// A stroke began (the first event with a button held).
    SignalImpl<false> strokeStarted;
    /// A segment was painted: true when painting, false when erasing.
    SignalImpl<false, bool> segmentPainted;
    /// A stroke ended (the first event without a button after a stroke).
    SignalImpl<false> strokeFinished;

    /// Places the brush in the slice views showing the painter's input image (and in curved
    /// views, without previews).
    void enable();
    /// Takes the brush out of every view; a stroke under way stays unfinished until the next
    /// button-less event reaches the enabled brush.
    void disable();
    bool isEnabled() const { return m_enabled; }
    bool isPainting() const { return m_painting; }

    /// Forwarded to the painter; the display is refreshed.
    void setLabel(int label);
    void setRadiusMM(float radius);
    void setAdaptiveness(float adaptiveness);
    void setFilter(bool filter);

    /// After each painted segment, centre the other slice views showing the input on it.
    void setLinkViews(bool link) { m_linkViews = link; }
    bool linkViews() const { return m_linkViews; }
    /// In slice views, keep strokes to the view's slice.
    void setPaintIn2D(bool paintIn2D) { m_paintIn2D = paintIn2D; }
    bool paintIn2D() const { return m_paintIn2D; }

    void setShowCirclePreview(bool show);
    bool showCirclePreview() const { return m_showCircle; }
    void setShowIsolinePreview(bool show);
    bool showIsolinePreview() const { return m_showIsolines; }
    /// Colour of the circle (RGB) and of the footprint outline (RGBA).
    void setPreviewColor(Eigen::Vector4d const& rgba);
    /// Shows the footprint the brush would paint at the last hovered point.
    void updateIsolinePreview();

    /// The views served: with a display, those showing the painter's input image when
    /// `dataViewsOnly` (and there is one), else all; without a display, the list given.
    std::vector<GUI::View*> views(bool dataViewsOnly) const;

    GlCircle const& circle() const { return m_circle; }
    GlIsolineRenderer const& isolines() const { return m_isolines; }
    /// What the brush places in the views: it carries the event handler.
    GUI::ViewObject* viewObject() const { return m_viewObject.get(); }

private:
    void init();
    GUI::EventResult handleStroke(bool leftHeld, bool rightHeld, Eigen::Vector3d const& point,
                                  GlView const& view);
    void refresh() const;
    /// Adds a preview to (or removes it from) the slice views, when enabled.
    void showPreview(GlObject& preview, bool show);

    std::unique_ptr<DisplayWidgetMultiAdapter> m_display;
    std::vector<GUI::View*> m_views;
    LabelPainter& m_painter;
    bool m_enabled = false;
    bool m_showIsolines = true;
    bool m_showCircle = false;
    bool m_linkViews = true;
    bool m_paintIn2D = false;
    std::unique_ptr<GUI::ViewObject> m_viewObject;
    GlCircle m_circle;
    GlIsolineRenderer m_isolines;
    std::optional<Eigen::Vector3d> m_lastPosition;
    std::optional<Eigen::Vector3d> m_lastNormal;
    bool m_painting = false;
};

}  // namespace Kalvenor::Seg
