/*
 * Holds a selection and emits its signal on real changes only, after the new value is stored, so
 * receivers read the new state.
 */
#include "host/data/model/Selectable.h"

namespace Kalvenor {

Selectable::~Selectable() = default;

Selectable& Selectable::operator=(Selectable const& other) {
    // Only the selection is assigned; the signal object stays this object's own.
    setSelection(other.m_selection);
    return *this;
}

void Selectable::setSelection(Selection const& selection) {
    if (selection == m_selection) return;
    m_selection = selection;
    selectionChangedSignal.emitSignal();
}

void Selectable::setFocus(int focus) {
    if (focus == m_selection.focus()) return;
    m_selection.setFocus(focus);
    selectionChangedSignal.emitSignal();
}

}  // namespace Kalvenor
