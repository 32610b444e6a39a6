#pragma once

#include <QWidget>
#include <vector>

namespace Kalvenor {

class InteractiveView;

/// A widget that shows data in views. `update()` repaints every view (and the widget).
class DisplayWidget : public QWidget {
    Q_OBJECT
public:
    explicit DisplayWidget(QWidget* parent = nullptr);
    ~DisplayWidget() override;

    /// Every view of the display, in a fixed order.
    virtual std::vector<InteractiveView*> allViews() const = 0;

    /// Repaints every view.
    void update();
};

}  // namespace Kalvenor
