#include "host/gui/services/WindowKeys.h"

#include <QCoreApplication>
#include <QDockWidget>
#include <QKeyEvent>
#include <QWidget>
#include <utility>

#include "host/gui/services/QtHelpers.h"

namespace Kalvenor::GUI {

namespace {

/// The window whose keys reach `widget`'s: its own window, or the one a floating dock is of.
QWidget const* keyWindowOf(QWidget const& widget) {
    QWidget const* top = widget.window();
    if (auto const* dock = qobject_cast<QDockWidget const*>(top); dock && dock->parentWidget())
        top = dock->parentWidget()->window();
    return top;
}

}  // namespace

WindowKeys::WindowKeys(QWidget* within, std::function<bool(int key)> onKey)
    : m_within(within), m_onKey(std::move(onKey)) {
    // The application sees a key before the widget with the focus does.
    if (QCoreApplication* application = QCoreApplication::instance()) application->installEventFilter(this);
}

WindowKeys::~WindowKeys() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !m_onKey || !m_within) return false;
    auto const* key = static_cast<QKeyEvent const*>(event);
    auto const* widget = qobject_cast<QWidget const*>(watched);
    if (!widget || key->isAutoRepeat() ||
        (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        return false;
    if (keyWindowOf(*widget) != keyWindowOf(*m_within) || QtHelpers::textFieldHasFocus()) return false;
    return m_onKey(key->key());
}

}  // namespace Kalvenor::GUI
