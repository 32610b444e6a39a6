// Entry point of every test executable: a Qt application object exists for the whole run, so that
// widget, GL-context and signal tests have an event loop. Without a display the offscreen platform
// is used; GL tests run under Xvfb, where DISPLAY is set.
#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
