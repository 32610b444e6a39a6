/*
 * Integer counterpart of the slider and spin box pair, with the spin box as the single source of
 * the value. Edits from the slider, the spin box or `setValue` all arrive in `onSpinBoxChanged`,
 * which aligns the slider and then emits `valueChanged`.
 */
#include "host/gui/widgets/IntAdjusterWidget.h"

#include <QSignalBlocker>
#include <QSlider>

namespace Kalvenor {

IntAdjusterWidget::IntAdjusterWidget(QWidget* parent)
    : QWidget(parent), AdjusterWidgetBase<int>(new QSlider(Qt::Horizontal), new QSpinBox) {
    placeSideBySide(this);
    connect(m_spinBox, qOverload<int>(&QSpinBox::valueChanged), this, &IntAdjusterWidget::onSpinBoxChanged);
    connect(m_slider, &QAbstractSlider::valueChanged, this, &IntAdjusterWidget::onSliderMoved);
    updateSliderRange();
}

IntAdjusterWidget::IntAdjusterWidget(int minimum, int maximum, int step, QWidget* parent)
    : IntAdjusterWidget(parent) {
    setSingleStep(step);
    setRange(minimum, maximum);
}

IntAdjusterWidget::~IntAdjusterWidget() = default;

int IntAdjusterWidget::value() const {
    return m_spinBox->value();
}
int IntAdjusterWidget::minimum() const {
    return m_spinBox->minimum();
}
int IntAdjusterWidget::maximum() const {
    return m_spinBox->maximum();
}
int IntAdjusterWidget::singleStep() const {
    return m_spinBox->singleStep();
}

void IntAdjusterWidget::setRange(int minimum, int maximum) {
    // May clamp the value and so emit `valueChanged` while the slider still has its old range; the
    // next call then corrects range and position. A range of 10 to 50 with step 5 gives positions
    // 0 to 8.
    m_spinBox->setRange(minimum, maximum);
    updateSliderRange();
}

void IntAdjusterWidget::setSingleStep(int step) {
    m_spinBox->setSingleStep(step);
    updateSliderRange();
}

void IntAdjusterWidget::setSuffix(QString const& suffix) {
    m_spinBox->setSuffix(suffix);
}

void IntAdjusterWidget::setValue(int value) {
    m_spinBox->setValue(value);
}

void IntAdjusterWidget::onSpinBoxChanged(int value) {
    {
        // With minimum 0 and step 5, a value of 13 puts the slider at 2; unblocked, that would
        // turn the value into 10.
        QSignalBlocker const blocker(m_slider);
        setSliderValue(value);
    }
    emit valueChanged(value);
}

// With minimum 10 and step 5, position 3 sets the value 25.
void IntAdjusterWidget::onSliderMoved(int position) {
    // Changing the spin box emits `valueChanged` through `onSpinBoxChanged`.
    m_spinBox->setValue(valueAtSliderPosition(position));
}

}  // namespace Kalvenor
