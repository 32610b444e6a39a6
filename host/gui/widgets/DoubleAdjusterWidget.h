#pragma once

#include <QWidget>

#include "host/gui/widgets/AdjusterWidgetBase.h"

namespace Kalvenor {

/// A floating-point setting edited with a slider and a spin box side by side; the slider moves in
/// single steps. `valueChanged` is emitted once per change of the value, whichever of the two
/// changed it.
class DoubleAdjusterWidget : public QWidget, public AdjusterWidgetBase<double> {
    Q_OBJECT
public:
    explicit DoubleAdjusterWidget(QWidget* parent = nullptr);
    DoubleAdjusterWidget(double minimum, double maximum, double step, QWidget* parent = nullptr);
    ~DoubleAdjusterWidget() override;

    double value() const { return m_spinBox->value(); }
    /// Sets the range and step; the spin box shows as many decimals as the step needs.
    void setRange(double minimum, double maximum);
    void setSingleStep(double step);

public slots:
    void setValue(double value);

signals:
    void valueChanged(double value);

private:
    void onSpinBoxChanged(double value);
};

}  // namespace Kalvenor
