/*
 * Repaints the views that the subclass lists, then the widget; `QWidget::update` is not virtual,
 * so this method merely hides it.
 */
#include "host/gui/widgets/DisplayWidget.h"

#include "host/gui/views/InteractiveView.h"

namespace Kalvenor {

DisplayWidget::DisplayWidget(QWidget* parent) : QWidget(parent) {}
DisplayWidget::~DisplayWidget() = default;

void DisplayWidget::update() {
    for (InteractiveView* view : allViews()) view->update();
    QWidget::update();
}

}  // namespace Kalvenor
