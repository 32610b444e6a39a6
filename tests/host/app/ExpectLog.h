#pragma once

#include "host/core/log/Log.h"

#include <gtest/gtest.h>

#include <string>

namespace Kalvenor::Testing {

/// Checks that the capture holds exactly one message, with this level, category and text.
inline void expectOnlyLogEntry(Log::ScopedCapture const& capture, int level, std::string const& category,
                               std::string const& text) {
    auto const entries = capture.entries();
    ASSERT_EQ(entries.size(), 1u) << "expected only: " << text;
    EXPECT_EQ(entries[0].level, level);
    EXPECT_EQ(entries[0].category, category);
    EXPECT_EQ(entries[0].text, text);
}

}  // namespace Kalvenor::Testing
