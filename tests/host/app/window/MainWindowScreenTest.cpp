// The window on the screen it opens on: every part a user must reach (the views, the docks with
// their title-bar buttons, the status bar) lies in the screen's available area, on a small screen
// too. The suite runs on the usual test display and, as its own test entry, on a 1024x768 one.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QScreen>
#include <QStatusBar>
#include <QString>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/gui/widgets/DisplayWidgetMulti.h"
#include "tests/host/app/window/SegPluginWindowTest.h"

using namespace Kalvenor;

namespace {

std::string text(QRect const& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at (" +
           std::to_string(rect.x()) + ", " + std::to_string(rect.y()) + ")";
}

/// Where a widget lies on the screen.
QRect onScreen(QWidget const& widget) {
    return QRect(widget.mapToGlobal(QPoint(0, 0)), widget.size());
}

class MainWindowScreenTest : public Testing::SegPluginWindowTest {};

}  // namespace

TEST_F(MainWindowScreenTest, TheWholeWindowLiesInTheScreensAvailableArea) {
    QScreen const* screen = window->windowHandle()->screen();
    ASSERT_NE(screen, nullptr);
    // The entry on the small display names its size, so that it cannot pass on a larger one.
    if (char const* expected = std::getenv("KALVENOR_TEST_SCREEN_SIZE")) {
        ASSERT_EQ(QString("%1x%2").arg(screen->size().width()).arg(screen->size().height()).toStdString(),
                  std::string(expected));
    }
    QRect const available = screen->availableGeometry();

    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "the window is " << text(window->frameGeometry()) << " on an available area of "
        << text(available);
    std::vector<std::pair<std::string, QWidget const*>> parts;
    std::vector<InteractiveView*> const views = window->display()->views();
    for (std::size_t i = 0; i < views.size(); ++i)
        parts.emplace_back("view " + std::to_string(i) + " (2D, axial, coronal, sagittal, 3D)", views[i]);
    for (QDockWidget const* dock : window->findChildren<QDockWidget*>())
        if (dock->isVisible()) parts.emplace_back(dock->objectName().toStdString(), dock);
    parts.emplace_back("status bar", window->statusBar());
    for (auto const& [name, part] : parts) {
        EXPECT_TRUE(part->isVisible()) << name;
        EXPECT_TRUE(available.contains(onScreen(*part)))
            << name << " is " << text(onScreen(*part)) << " on an available area of " << text(available);
    }
}
