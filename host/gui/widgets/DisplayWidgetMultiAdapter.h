#pragma once

#include <QPointer>
#include <vector>

#include "host/gui/widgets/ImageView2DAdapter.h"
#include "host/gui/widgets/InteractiveViewAdapter.h"

namespace Kalvenor {

class Data;
class DisplayWidgetMulti;

/// A copyable handle to a multi-view display, valid while the display exists. Filters are those of
/// `DisplayWidgetMulti` (0: every view). On an invalid handle the counts are 0, the lists empty
/// and `update` does nothing.
class DisplayWidgetMultiAdapter {
public:
    DisplayWidgetMultiAdapter() = default;
    explicit DisplayWidgetMultiAdapter(DisplayWidgetMulti* display);

    bool isValid() const { return !m_display.isNull(); }
    DisplayWidgetMulti* display() const { return m_display; }

    std::vector<InteractiveViewAdapter> views(int filter = 0) const;
    std::vector<InteractiveViewAdapter> dataViews(Data const* data, int filter = 0) const;

    int number2DViews() const;
    ImageView2DAdapter view2D(int index) const;
    int numberSliceViews() const;
    InteractiveViewAdapter viewSlice(int index) const;
    int number3DViews() const;
    InteractiveViewAdapter view3D(int index) const;

    /// Repaints the display's views.
    void update() const;

    bool operator==(DisplayWidgetMultiAdapter const& other) const { return m_display == other.m_display; }

private:
    QPointer<DisplayWidgetMulti> m_display;
};

}  // namespace Kalvenor
