// Compiled into every test executable that links the testing library. A test never meets a real
// modal dialog: each test runs with a `ScriptedDialogs` that has no answers, so a dialog that no
// script expects fails the running test at once, naming the dialog, instead of waiting in a modal
// loop until the test times out. Tests that install their own `ScriptedDialogs` stack it on top.
#include "host/gui/services/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class DialogGuard : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(::testing::TestInfo const&) override {
        m_dialogs = std::make_unique<Kalvenor::GUI::ScriptedDialogs>();
    }
    void OnTestEnd(::testing::TestInfo const&) override { m_dialogs.reset(); }

private:
    std::unique_ptr<Kalvenor::GUI::ScriptedDialogs> m_dialogs;
};

bool const installed = [] {
    Kalvenor::GUI::ScriptedDialogs::setDefaultFailureHandler(
        [](std::string const& message) { ADD_FAILURE() << message; });
    ::testing::UnitTest::GetInstance()->listeners().Append(new DialogGuard);
    return true;
}();

}  // namespace
