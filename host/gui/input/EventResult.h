#pragma once

#include <Qt>
#include <optional>
#include <string>

#include "host/gui/input/Menu.h"

namespace Kalvenor::GUI {

/// What a view object answers to an input event. A default-made result lets the event go on
/// (propagation 0) and asks for nothing; propagation 1 consumes the event, so later handlers and
/// the view's own navigation do not see it. The optional parts ask the view for a cursor shape, a
/// status text and a context menu.
class EventResult {
public:
    enum Propagation : int { Continue = 0, Consumed = 1 };

    EventResult() = default;
    explicit EventResult(int propagation) : propagation(propagation) {}
    static EventResult consumed() { return EventResult(Consumed); }

    bool isConsumed() const { return propagation != Continue; }

    /// Folds a later handler's answer into this one: the stronger propagation wins, a cursor or
    /// text of `other` replaces this one's, and `other`'s menu entries are appended (after a
    /// separator when both have entries).
    void combine(EventResult const& other);

    int propagation = Continue;
    std::optional<Qt::CursorShape> cursor;
    std::optional<std::string> text;
    std::optional<Menu> menu;
};

}  // namespace Kalvenor::GUI
