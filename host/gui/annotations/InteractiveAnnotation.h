#pragma once

#include <string>

#include "host/gui/input/InteractiveObject.h"

namespace Kalvenor {

class GlAnnotation;
class MainWindowBase;

/// An interactive object whose drawable is an annotation shape, made by a panel for the window it
/// works in. Its name is the shape's name.
class InteractiveAnnotation : public InteractiveObject {
public:
    /// The window is not owned and may be null; with `takeOwnership` the shape and the manipulator
    /// (either may be null) are deleted with this object.
    InteractiveAnnotation(MainWindowBase* mainWindow, GlAnnotation* annotation, Manipulator* manipulator,
                          bool takeOwnership);
    ~InteractiveAnnotation() override;

    GlAnnotation* annotation() const { return m_annotation; }
    MainWindowBase* mainWindow() const { return m_mainWindow; }

    /// The shape's name; empty without a shape.
    std::string name() const;
    /// Names the shape (nothing without one).
    void setName(std::string name);

private:
    MainWindowBase* m_mainWindow;
    GlAnnotation* m_annotation;
};

}  // namespace Kalvenor
