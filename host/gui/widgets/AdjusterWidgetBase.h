#pragma once

#include <QAbstractSlider>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSpinBox>
#include <cmath>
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
    /// division (truncating toward zero) when the step is not 0, undivided when it is; for floating
    /// values the nearest position.
    virtual void setSliderValue(T value) {
        T const offset = value - T(m_spinBox->minimum());
        T const step = T(m_spinBox->singleStep());
        if constexpr (std::is_integral_v<T>)
            m_slider->setValue(step != T(0) ? int(offset / step) : int(offset));
        else  // steps such as 0.1 are not exact in binary: the nearest position is meant
            m_slider->setValue(int(std::lround(step != T(0) ? offset / step : offset)));
    }

    QAbstractSlider* slider() const { return m_slider; }
    SpinBox* spinBox() const { return m_spinBox; }

protected:
    AdjusterWidgetBase(QAbstractSlider* slider, SpinBox* spinBox) : m_slider(slider), m_spinBox(spinBox) {}

    /// Lays the slider (stretching) and the spin box out side by side in `owner`.
    void placeSideBySide(QWidget* owner) {
        auto* layout = new QHBoxLayout(owner);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_slider, 1);
        layout->addWidget(m_spinBox);
    }

    /// The slider covers the whole steps of the spin box's range; moves it without signals.
    void updateSliderRange() {
        QSignalBlocker const blocker(m_slider);
        T const step = T(m_spinBox->singleStep());
        T const span = T(m_spinBox->maximum()) - T(m_spinBox->minimum());
        m_slider->setRange(0, step != T(0) ? int(span / step) : int(span));
        setSliderValue(T(m_spinBox->value()));
    }

    /// The spin box value of a slider position.
    T valueAtSliderPosition(int position) const {
        T const step = T(m_spinBox->singleStep());
        return T(m_spinBox->minimum()) + T(position) * (step != T(0) ? step : T(1));
    }

    QAbstractSlider* m_slider;
    SpinBox* m_spinBox;
};

}  // namespace Kalvenor
