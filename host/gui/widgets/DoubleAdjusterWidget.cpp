/*
 * Couples a slider to a spin box that holds the value. A slider move sets the spin box, whose
 * change signal repositions the slider silently and emits `valueChanged`, so both inputs share one
 * path.
 */
#include "host/gui/widgets/DoubleAdjusterWidget.h"

#include <QSignalBlocker>
#include <QSlider>
#include <cmath>

namespace Kalvenor {

DoubleAdjusterWidget::DoubleAdjusterWidget(QWidget* parent)
    : QWidget(parent), AdjusterWidgetBase<double>(new QSlider(Qt::Horizontal), new QDoubleSpinBox) {
    placeSideBySide(this);
    connect(m_spinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &DoubleAdjusterWidget::onSpinBoxChanged);
    // Changing the spin box emits `valueChanged` through `onSpinBoxChanged`.
    connect(m_slider, &QAbstractSlider::valueChanged, this,
            [this](int position) { m_spinBox->setValue(valueAtSliderPosition(position)); });
    updateSliderRange();
}

DoubleAdjusterWidget::DoubleAdjusterWidget(double minimum, double maximum, double step, QWidget* parent)
    : DoubleAdjusterWidget(parent) {
    // The step comes first because it sets the decimals, and the spin box rounds its bounds to
    // them: a minimum of 0.125 would not survive two decimals.
    setSingleStep(step);
    setRange(minimum, maximum);
}

DoubleAdjusterWidget::~DoubleAdjusterWidget() = default;

void DoubleAdjusterWidget::setRange(double minimum, double maximum) {
    m_spinBox->setRange(minimum, maximum);
    updateSliderRange();
}

void DoubleAdjusterWidget::setSingleStep(double step) {
    m_spinBox->setSingleStep(step);
    int decimals = 0;
    // Counts the multiplications by ten until the step is whole, within a tolerance for binary
    // rounding: 0.25, 2.5, 25 gives 2 decimals. The count stops at 6.
    for (double scaled = step; decimals < 6 && step > 0.0 && std::abs(scaled - std::round(scaled)) > 1e-9;
         ++decimals)
        scaled *= 10.0;
    m_spinBox->setDecimals(std::max(decimals, 1));
    updateSliderRange();
}

void DoubleAdjusterWidget::setValue(double value) {
    m_spinBox->setValue(value);
}

void DoubleAdjusterWidget::onSpinBoxChanged(double value) {
    {
        // With minimum 0 and step 0.5, a value of 0.7 puts the slider at 1; unblocked, that would
        // push the value back to 0.5.
        QSignalBlocker const blocker(m_slider);
        setSliderValue(value);
    }
    emit valueChanged(value);
}

}  // namespace Kalvenor
