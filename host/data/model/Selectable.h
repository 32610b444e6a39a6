#pragma once

#include "host/core/signals/SignalImpl.h"
#include "host/data/model/Selection.h"

namespace Kalvenor {

/// Something whose elements (frames) can be selected and focused.
class Selectable {
public:
    Selectable() = default;
    Selectable(Selectable const& other) : m_selection(other.m_selection) {}
    Selectable& operator=(Selectable const& other);
    virtual ~Selectable();

    Selection const& selection() const { return m_selection; }
    /// Replaces the selection and emits `selectionChangedSignal` when it differs.
    void setSelection(Selection const& selection);
    /// Moves the focus and emits `selectionChangedSignal` when it differs.
    void setFocus(int focus);

    /// Emitted after the selection or the focus changed (thread-safe form: selections may be changed by
    /// workers that own the data during a run).
    SignalImpl<true> selectionChangedSignal;

private:
    Selection m_selection;
};

}  // namespace Kalvenor
