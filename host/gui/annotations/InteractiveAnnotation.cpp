/*
 * Forwards the name to the annotation shape and stores none itself, so a missing shape reads as
 * empty.
 */
#include "host/gui/annotations/InteractiveAnnotation.h"

#include "host/gui/drawables/GlAnnotation.h"

namespace Kalvenor {

// Ownership is settled by the base alone; the typed shape pointer kept here never deletes
// anything.
InteractiveAnnotation::InteractiveAnnotation(MainWindowBase* mainWindow, GlAnnotation* annotation,
                                             Manipulator* manipulator, bool takeOwnership)
    : InteractiveObject(annotation, manipulator, takeOwnership),
      m_mainWindow(mainWindow),
      m_annotation(annotation) {}

InteractiveAnnotation::~InteractiveAnnotation() = default;

std::string InteractiveAnnotation::name() const {
    return m_annotation ? m_annotation->name() : std::string();
}

void InteractiveAnnotation::setName(std::string name) {
    if (m_annotation) m_annotation->setName(std::move(name));
}

}  // namespace Kalvenor
