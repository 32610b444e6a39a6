#include <gtest/gtest.h>

#include "host/core/properties/Properties.h"
#include "host/data/component/DisplayOptions3d.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

using namespace Kalvenor;

// The 3D window starts from the focused frame's original values, as the 2D one does, and travels
// with the component's settings.
TEST(DisplayOptions3d, WindowStartsFromTheImageAndRoundTrips) {
    auto image = std::make_shared<TypedImage<short>>(Eigen::Vector3i(3, 1, 1));
    image->setValue(10, 0, 0);
    image->setValue(50, 2, 0);
    image->setShift(-5.0);  // original values (stored / scale - shift) 5 .. 55
    SharedImageSet set(std::static_pointer_cast<Image>(image));
    DisplayOptions3d options(&set);
    EXPECT_DOUBLE_EQ(options.window(), 50.0);
    EXPECT_DOUBLE_EQ(options.level(), 30.0);

    DisplayOptions3d plain;
    EXPECT_DOUBLE_EQ(plain.window(), 1.0);
    EXPECT_DOUBLE_EQ(plain.level(), 0.5);

    options.setWindowLevel(200.0, -40.0);
    options.setAlpha(0.25);
    Properties saved;
    options.configuration(&saved);
    plain.configure(&saved);
    EXPECT_DOUBLE_EQ(plain.window(), 200.0);
    EXPECT_DOUBLE_EQ(plain.level(), -40.0);
    EXPECT_DOUBLE_EQ(plain.alpha(), 0.25);
}
