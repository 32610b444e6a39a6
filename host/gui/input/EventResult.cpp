/*
 * Merges handlers' answers in calling order: propagation can only rise, while the last cursor or
 * text that was set wins.
 */
#include "host/gui/input/EventResult.h"

#include <algorithm>

namespace Kalvenor::GUI {

void EventResult::combine(EventResult const& other) {
    propagation = std::max(propagation, other.propagation);
    if (other.cursor) cursor = other.cursor;
    if (other.text) text = other.text;
    if (other.menu) {
        if (!menu) {
            menu = other.menu;
        } else {
            // Added before the append, while the menu still ends with the earlier entries.
            if (!menu->isEmpty() && !other.menu->isEmpty()) menu->addSeparator();
            menu->append(*other.menu);
        }
    }
}

}  // namespace Kalvenor::GUI
