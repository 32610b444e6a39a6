#pragma once

#include <QColor>
#include <QWidget>

class QColorDialog;

namespace Kalvenor {

/// A colour chooser embedded in a panel or popup (Qt's colour dialog without its buttons).
/// `colorChanged` is emitted for every colour the user picks, not for `setColor`.
class ColorPickerWidget : public QWidget {
    Q_OBJECT
public:
    explicit ColorPickerWidget(QWidget* parent = nullptr);
    ~ColorPickerWidget() override;

    QColor color() const;
    void setColor(QColor const& color);
    /// Whether the opacity of the colour can be chosen too (off by default).
    void showOpacitySlider(bool show);

signals:
    void colorChanged(QColor color);

private:
    QColorDialog* m_dialog;
};

}  // namespace Kalvenor
