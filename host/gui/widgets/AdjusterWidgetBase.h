#pragma once

#include <QAbstractSlider>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <type_traits>

namespace Kalvenor {

/// The slider-and-spin-box pair of the adjuster widgets. The spin box holds the value; the
/// slider's position counts single steps from the spin box's minimum.
template <typename T>
class AdjusterWidgetBase {
public:
    using SpinBox = std::conditional_t<std::is_integral_v<T>, QSpinBox, QDoubleSpinBox>;

    virtual ~AdjusterWidgetBase() = default;

    /// Moves the slider to the position of `value`: (value - minimum) / single step, with integer
    /// division (truncating toward zero) when the step is not 0, undivided when it is.
    virtual void setSliderValue(T value) {
        T const offset = value - T(m_spinBox->minimum());
        T const step = T(m_spinBox->singleStep());
        m_slider->setValue(step != T(0) ? int(offset / step) : int(offset));
    }

    QAbstractSlider* slider() const { return m_slider; }
    SpinBox* spinBox() const { return m_spinBox; }

protected:
    AdjusterWidgetBase(QAbstractSlider* slider, SpinBox* spinBox) : m_slider(slider), m_spinBox(spinBox) {}

    QAbstractSlider* m_slider;
    SpinBox* m_spinBox;
};

}  // namespace Kalvenor
