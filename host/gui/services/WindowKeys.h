#pragma once

#include <QObject>
#include <QPointer>
#include <functional>

class QEvent;
class QWidget;

namespace Kalvenor::GUI {

/// Hands the key presses of a window to a function wherever the focus is in the window, a floating
/// dock of it included, except in a field that takes text (`QtHelpers::textFieldHasFocus`): the
/// single-key commands of a tool or a panel. Menus and dialogs are windows of their own and keep
/// their keys (a focused button of a run's progress dialog, a question's answers), and so do keys
/// with Ctrl, Alt or Meta, the window's shortcuts, and the repeats of a held key. The keys are
/// handed on while this object lives. GUI thread only.
class WindowKeys : public QObject {
public:
    /// The keys of the window `within` is in (looked up at each key, so that a panel can go from
    /// its dock to a floating one); `onKey` gets the key (`Qt::Key`) and tells whether it used it,
    /// which ends the key there.
    WindowKeys(QWidget* within, std::function<bool(int key)> onKey);
    ~WindowKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> const m_within;
    std::function<bool(int key)> m_onKey;
};

}  // namespace Kalvenor::GUI
