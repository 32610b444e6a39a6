#pragma once

#include <QWidget>

#include "host/gui/widgets/AdjusterWidgetBase.h"

namespace Kalvenor {

/// An integer setting edited with a slider and a spin box side by side. `valueChanged` is emitted
/// once per change of the value, whichever of the two changed it.
class IntAdjusterWidget : public QWidget, public AdjusterWidgetBase<int> {
    Q_OBJECT
public:
    explicit IntAdjusterWidget(QWidget* parent = nullptr);
    IntAdjusterWidget(int minimum, int maximum, int step, QWidget* parent = nullptr);
    ~IntAdjusterWidget() override;

    int value() const;
    int minimum() const;
    int maximum() const;
    int singleStep() const;

    /// Sets the range and step; the slider covers the whole steps of the range.
    void setRange(int minimum, int maximum);
    void setSingleStep(int step);
    void setSuffix(QString const& suffix);

public slots:
    void setValue(int value);

signals:
    void valueChanged(int value);

private:
    void onSpinBoxChanged(int value);
    void onSliderMoved(int position);
};

}  // namespace Kalvenor
