// The key presses of a window that go to a tool's or a panel's single-key commands: those typed
// anywhere in the window or in a floating dock of it, but not those of its dialogs and menus, nor
// of a field that takes text, nor shortcuts or the repeats of a held key.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "host/gui/services/WindowKeys.h"
#include "host/testing/EventLoop.h"

using namespace Kalvenor;

TEST(WindowKeysTest, TheWindowsKeysGoToTheCommandsAndTheKeysOfItsDialogsMenusAndTextFieldsStay) {
    QMainWindow window;
    auto* central = new QWidget;
    auto* button = new QPushButton("Button", central);
    auto* field = new QLineEdit(central);
    auto* readOnly = new QLineEdit(central);
    readOnly->setReadOnly(true);
    auto* layout = new QVBoxLayout(central);
    for (QWidget* widget : std::vector<QWidget*>{button, field, readOnly}) layout->addWidget(widget);
    window.setCentralWidget(central);
    auto* dock = new QDockWidget("Panel", &window);
    auto* docked = new QPushButton("In the dock", dock);
    dock->setWidget(docked);
    window.addDockWidget(Qt::RightDockWidgetArea, dock);
    auto* dialog = new QDialog(&window);
    auto* cancel = new QPushButton("Cancel", dialog);
    auto* menu = new QMenu(&window);
    window.show();

    std::vector<int> heard;
    // Anchored in the dock: the window is looked up from there, wherever the dock is.
    GUI::WindowKeys const keys(docked, [&heard](int key) {
        heard.push_back(key);
        return true;
    });
    auto const focus = [&window](QWidget* widget) {
        return Testing::processEventsUntil(
            [&] {
                if (QApplication::focusWidget() == widget) return true;
                QApplication::setActiveWindow(&window);
                widget->setFocus();
                return false;
            },
            5000);
    };

    struct Case {
        char const* typed;
        QWidget* target;
        QWidget* focused;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool floating;
        bool heard;
    };
    Case const cases[] = {
        {"in the window", button, button, Qt::NoModifier, false, false, true},
        {"with Shift", button, button, Qt::ShiftModifier, false, false, true},
        {"in the docked panel", docked, button, Qt::NoModifier, false, false, true},
        {"in the floating panel", docked, button, Qt::NoModifier, false, true, true},
        {"in the window, the panel floating", button, button, Qt::NoModifier, false, true, true},
        {"in a dialog, the panel floating", cancel, button, Qt::NoModifier, false, true, false},
        {"in a read-only field", readOnly, readOnly, Qt::NoModifier, false, false, true},
        {"in a dialog of the window", cancel, button, Qt::NoModifier, false, false, false},
        {"in a menu of the window", menu, button, Qt::NoModifier, false, false, false},
        {"in a field that takes text", field, field, Qt::NoModifier, false, false, false},
        {"with Ctrl", button, button, Qt::ControlModifier, false, false, false},
        {"with Alt", button, button, Qt::AltModifier, false, false, false},
        {"held down", button, button, Qt::NoModifier, true, false, false},
    };
    for (Case const& at : cases) {
        SCOPED_TRACE(at.typed);
        dock->setFloating(at.floating);
        ASSERT_TRUE(focus(at.focused));
        heard.clear();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_4, at.modifiers, "4", at.autoRepeat);
        QApplication::sendEvent(at.target, &press);
        EXPECT_EQ(heard, at.heard ? std::vector<int>{Qt::Key_4} : std::vector<int>{});
    }
    // The field got what was typed in it.
    EXPECT_EQ(field->text().toStdString(), "4");
}
