/*
 * Checks how integer pixel codes relate to C++ element types: running a generic callable with the
 * type for a code, finding the code for a type, and giving the bytes per pixel. The helper
 * dispatches a code and turns the type it receives back into a code, so both directions meet in
 * one comparison.
 */
#include "host/data/image/PixelType.h"

#include <gtest/gtest.h>

#include <typeinfo>

using namespace Kalvenor;

namespace {

template <typename T>
int dispatchedTypeId(int code) {
    // Stays 0 when the callable never runs; no expected code is 0, so a missed dispatch fails the
    // comparison.
    int found = 0;
    dispatchPixelType(code, [&](auto tag) { found = Utils::pixelTypeId<typename decltype(tag)::type>(); });
    return found;
}

}  // namespace

TEST(PixelType, DispatchMapsEveryCodeToItsMemoryType) {
    struct Case {
        int code;
        int memoryTypeCode;
        std::size_t size;
    };
    // 5131 is the one row that does not map to itself: it is held in memory as 5126, so its size
    // is 4.
    Case const cases[] = {{5120, 5120, 1}, {5121, 5121, 1}, {5122, 5122, 2}, {5123, 5123, 2}, {5124, 5124, 4},
                          {5125, 5125, 4}, {5126, 5126, 4}, {5130, 5130, 8}, {5131, 5126, 4}};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_TRUE(isDispatchablePixelType(c.code));
        EXPECT_EQ(dispatchedTypeId<void>(c.code), c.memoryTypeCode);
        EXPECT_EQ(pixelTypeSize(c.code), c.size);
    }
}

TEST(PixelType, PackedAndUnknownCodesAreNotDispatched) {
    for (int code : {5127, 5128, 5129, 0, 5119, 5132, -1}) {
        SCOPED_TRACE(code);
        bool called = false;
        EXPECT_FALSE(dispatchPixelType(code, [&](auto) { called = true; }));
        EXPECT_FALSE(called);
        EXPECT_FALSE(isDispatchablePixelType(code));
    }
    // A nonzero size does not mean a code can be dispatched: these three have sizes but no element
    // type. An unknown code such as 42 gives 0.
    EXPECT_EQ(pixelTypeSize(5127), 2u);
    EXPECT_EQ(pixelTypeSize(5128), 3u);
    EXPECT_EQ(pixelTypeSize(5129), 4u);
    EXPECT_EQ(pixelTypeSize(42), 0u);
}

TEST(PixelType, PixelTypeIdMatchesTheTableAndListsEightTypes) {
    EXPECT_EQ(Utils::pixelTypeId<char>(), 5120);
    EXPECT_EQ(Utils::pixelTypeId<unsigned char>(), 5121);
    EXPECT_EQ(Utils::pixelTypeId<short>(), 5122);
    EXPECT_EQ(Utils::pixelTypeId<unsigned short>(), 5123);
    EXPECT_EQ(Utils::pixelTypeId<int>(), 5124);
    EXPECT_EQ(Utils::pixelTypeId<unsigned int>(), 5125);
    EXPECT_EQ(Utils::pixelTypeId<float>(), 5126);
    EXPECT_EQ(Utils::pixelTypeId<double>(), 5130);
    for (int code : kPixelTypes) EXPECT_EQ(dispatchedTypeId<void>(code), code);
    EXPECT_TRUE(pixelTypeStoresAs<float>(HalfFloat));
    EXPECT_FALSE(pixelTypeStoresAs<float>(Double));
}
