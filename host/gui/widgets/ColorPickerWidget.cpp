/*
 * Embeds a `QColorDialog` in a plain widget and forwards its colour changes; the dialog itself
 * holds the current colour.
 */
#include "host/gui/widgets/ColorPickerWidget.h"

#include <QColorDialog>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Kalvenor {

ColorPickerWidget::ColorPickerWidget(QWidget* parent) : QWidget(parent), m_dialog(new QColorDialog) {
    // A dialog is a top-level window by default; this flag lets it sit in the layout, which also
    // makes it a child of this widget.
    m_dialog->setWindowFlags(Qt::Widget);
    m_dialog->setOptions(QColorDialog::DontUseNativeDialog | QColorDialog::NoButtons);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_dialog);
    connect(m_dialog, &QColorDialog::currentColorChanged, this, &ColorPickerWidget::colorChanged);
}

ColorPickerWidget::~ColorPickerWidget() = default;

QColor ColorPickerWidget::color() const {
    return m_dialog->currentColor();
}

void ColorPickerWidget::setColor(QColor const& color) {
    // Without the blocker, the forwarded `currentColorChanged` would emit `colorChanged` here.
    QSignalBlocker const blocker(m_dialog);
    m_dialog->setCurrentColor(color);
}

void ColorPickerWidget::showOpacitySlider(bool show) {
    m_dialog->setOption(QColorDialog::ShowAlphaChannel, show);
}

}  // namespace Kalvenor
