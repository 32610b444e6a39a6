#pragma once

#include "host/gui/input/View.h"

namespace Kalvenor::Testing {

/// A view as event handlers see it, over a GL view the test owns (may be null).
class FakeView : public GUI::View {
public:
    explicit FakeView(GlView* view) : m_view(view) {}
    GlView* glView() const override { return m_view; }

private:
    GlView* m_view;
};

}  // namespace Kalvenor::Testing
