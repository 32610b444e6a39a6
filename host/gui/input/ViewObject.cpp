/*
 * Stores the handed-over GL object and destroys it here, where GlObject is a complete type, as
 * unique_ptr needs.
 */
#include "host/gui/input/ViewObject.h"

#include "host/gui/views/GlObject.h"

namespace Kalvenor::GUI {

ViewObject::EventHandler::~EventHandler() = default;

ViewObject::ViewObject(std::unique_ptr<GlObject> object) : m_object(std::move(object)) {}

ViewObject::~ViewObject() = default;

EventResult ViewObject::handleInputEvent(InputEvent const&, View const&) {
    return {};
}

}  // namespace Kalvenor::GUI
