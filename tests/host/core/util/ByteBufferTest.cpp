/*
 * Checks an owning byte buffer against the views onto it: copies have storage of their own, views
 * compare by content, and sub-views are clamped to the bytes there are.
 */
#include "host/core/util/ByteBuffer.h"

#include <gtest/gtest.h>

#include <string>

using namespace Kalvenor;

TEST(ByteBuffer, ViewsCopiesAndEquality) {
    ByteBuffer zeros(4);
    EXPECT_EQ(zeros.size(), 4u);
    EXPECT_EQ(zeros.data()[3], 0);
    std::string const text = "hello world";
    ByteBufferView view(text);
    EXPECT_FALSE(view.isEmpty());
    EXPECT_TRUE(ByteBufferView().isEmpty());
    ByteBuffer copy = view.copy();
    EXPECT_EQ(copy.view(), view);
    EXPECT_NE(copy.data(), view.data());
    // Offset 6 of 11 bytes leaves 5, so the requested 100 is cut to "world"; an offset past the
    // end gives an empty view.
    EXPECT_EQ(view.subView(6, 100).asStringView(), "world");
    EXPECT_TRUE(view.subView(20, 1).isEmpty());
    EXPECT_NE(view.subView(0, 5), view);

    ByteBuffer target(2);
    target.copyFrom(view.subView(0, 5));
    EXPECT_EQ(target.view().asStringView(), "hello");
    target.copyFrom(target.view().subView(1, 3));  // a view into the buffer itself
    EXPECT_EQ(target.view().asStringView(), "ell");

    ByteBufferMutableView writable = target;
    writable.data()[0] = 'E';
    EXPECT_EQ(ByteBufferView(writable).asStringView(), "Ell");
}
