#pragma once

#include <memory>

#include "host/gui/input/ViewObject.h"
#include "host/gui/views/GlObject.h"

namespace Kalvenor::GUI {

/// A view object of a known GL object class `G` with an owned event handler of class `H`.
/// Events reach the handler only while the GL object (when there is one) is visible.
template <typename G, typename H>
class TypedViewObject : public ViewObject {
public:
    TypedViewObject(std::unique_ptr<G> object, std::unique_ptr<H> handler)
        : ViewObject(std::move(object)), m_handler(std::move(handler)) {}
    ~TypedViewObject() override { m_handler.reset(); }

    G* object() const { return static_cast<G*>(glObject()); }
    H* handler() const { return m_handler.get(); }

    EventResult handleInputEvent(InputEvent const& event, View const& view) override {
        EventResult result;
        if (!m_handler) return result;
        if (glObject() && !glObject()->visible()) return result;
        result.combine(m_handler->handleInputEvent(event, view));
        return result;
    }

    /// The handler's answer; events do not reach it while the GL object is hidden.
    bool canUndo() const override {
        return m_handler && (!glObject() || glObject()->visible()) && m_handler->canUndo();
    }

private:
    std::unique_ptr<H> m_handler;
};

}  // namespace Kalvenor::GUI
