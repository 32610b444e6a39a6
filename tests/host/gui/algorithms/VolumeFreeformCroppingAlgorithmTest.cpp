/*
 * Checks how an outline drawn on a view selects voxels of a volume. The fixture pairs a small
 * volume with a camera of known pixel scale, so a test can project a voxel itself, lay an outline
 * around that window position and compare the selection image with its own answer. The selection
 * can be read only after addSelectionMask has succeeded and before takeSelection or takeOutput,
 * after which it is null.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include "host/data/geometry/Spline.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gui/algorithms/VolumeFreeformCroppingAlgorithm.h"
#include "host/gui/views/ViewState.h"
#include "host/testing/ImageBuilders.h"

using namespace Kalvenor;

namespace {

constexpr int kWidth = 16, kHeight = 12, kSlices = 5;

/// A volume of 16 x 12 x 5 voxels turned in the world, and an orthographic camera looking at it
/// along the world's z axis: world (x, y) maps to the window (x0 + W/2 + 5 x, y0 + H/2 + 5 y), with
/// the viewport (10, 20, 200, 160).
class VolumeFreeformCroppingAlgorithmTest : public ::testing::Test {
protected:
    VolumeFreeformCroppingAlgorithmTest() {
        Testing::ImageSetOptions options;
        options.pixelType = UnsignedShort;
        options.dims = {kWidth, kHeight, kSlices};
        options.spacing = {1.0, 1.0, 2.0};
        volume = Testing::makeImageSet(options);
        Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
        // NDC spans 2 units over the viewport's 200 pixels, so one world unit is 2 * 5 / 200 =
        // 0.05, which is 0.05 * 100 = 5 pixels. The height works the same way with 160.
        projection(0, 0) = 2.0 * 5.0 / 200.0;
        projection(1, 1) = 2.0 * 5.0 / 160.0;
        // The small depth scale keeps world z between -100 and 100 inside the NDC range. The last
        // row stays that of the identity, so w is 1 and no voxel counts as behind this camera.
        projection(2, 2) = -0.01;
        state = GL::ViewState(projection, Eigen::Matrix4d::Identity(), Eigen::Vector4i(10, 20, 200, 160));
    }

    /// The window position of voxel (i, j, k).
    Eigen::Vector2d windowOf(int i, int j, int k) const {
        return state.project(volume->get(0)->pixelToWorld(Eigen::Vector3d(i, j, k))).head<2>();
    }

    /// A square outline of half-size `half` pixels around a window position, in centred viewport
    /// coordinates (y down).
    Spline square(Eigen::Vector2d const& window, double half) const {
        // Takes off the viewport's origin and half its size, and flips y because window y runs up.
        // The viewport's middle, window (110, 100), becomes (0.5, 0.5).
        Eigen::Vector2d const centred(window.x() - 10 - 100 + 0.5, 160 - (window.y() - 20) - 80 + 0.5);
        std::vector<Eigen::Vector3d> points;
        for (Eigen::Vector2d const& corner :
             {Eigen::Vector2d(-1, -1), Eigen::Vector2d(1, -1), Eigen::Vector2d(1, 1), Eigen::Vector2d(-1, 1)})
            points.emplace_back(centred.x() + half * corner.x(), centred.y() + half * corner.y(), 0.0);
        return Spline(points);
    }

    // Dereferences the selection, so call it only while the algorithm holds one. The unchecked
    // cast relies on 8-bit voxels.
    TypedImage<unsigned char> const& selectionOf(VolumeFreeformCroppingAlgorithm const& cropping) const {
        return static_cast<TypedImage<unsigned char> const&>(*cropping.selection()->mem(0));
    }

    std::unique_ptr<SharedImageSet> volume;
    GL::ViewState state;
};

}  // namespace

TEST_F(VolumeFreeformCroppingAlgorithmTest, OnlyVolumesAreCropped) {
    Testing::ImageSetOptions flat;
    auto image = Testing::makeImageSet(flat);
    EXPECT_FALSE(VolumeFreeformCroppingAlgorithm::createCompatible(DataList({image.get()}), nullptr));
    EXPECT_TRUE(VolumeFreeformCroppingAlgorithm::createCompatible(DataList({volume.get()}), nullptr));
    // Built directly, past createCompatible, so the refusal has to come from addSelectionMask and
    // compute themselves.
    VolumeFreeformCroppingAlgorithm cropping(image.get());
    EXPECT_FALSE(
        cropping.addSelectionMask(square({100, 100}, 10), state, VolumeFreeformCroppingAlgorithm::Inside));
    cropping.compute();
    EXPECT_EQ(cropping.status(), 2);
}

TEST_F(VolumeFreeformCroppingAlgorithmTest, VoxelsAreMarkedByTheSideTheirCentresProjectTo) {
    Eigen::Vector2d const centre = windowOf(8, 6, 2);
    for (auto selection :
         {VolumeFreeformCroppingAlgorithm::Outside, VolumeFreeformCroppingAlgorithm::Inside}) {
        SCOPED_TRACE(selection);
        VolumeFreeformCroppingAlgorithm cropping(volume.get());
        ASSERT_TRUE(cropping.addSelectionMask(square(centre, 14.0), state, selection));
        SharedImageSet const* selected = cropping.selection();
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->img(0)->descriptor().dimensions(), Eigen::Vector3i(kWidth, kHeight, kSlices));
        EXPECT_EQ(selected->img(0)->descriptor().spacing, Eigen::Vector3d(1.0, 1.0, 2.0));
        EXPECT_TRUE(selected->get(0)->matrix().isApprox(volume->get(0)->matrix()));
        auto const* mask = dynamic_cast<ExplicitMask*>(volume->get(0)->mask().get());
        ASSERT_NE(mask, nullptr) << "the frame shows the selection as its mask";
        // Compares pointers: the mask on the volume's own frame has to share the selection's
        // image, not hold an equal copy.
        EXPECT_EQ(mask->maskImage(), selected->getShared(0));

        int const insideValue = selection == VolumeFreeformCroppingAlgorithm::Inside ? 255 : 0;
        int checked = 0;
        for (int k = 0; k < kSlices; ++k)
            for (int j = 0; j < kHeight; ++j)
                for (int i = 0; i < kWidth; ++i) {
                    // The larger of the two axis offsets, which suits an upright square: an offset
                    // of (10, 13) gives 13 and lies within 14, while (3, 16) gives 16 and lies
                    // outside.
                    double const distance = (windowOf(i, j, k) - centre).cwiseAbs().maxCoeff();
                    if (std::abs(distance - 14.0) < 1.5) continue;  // on the outline's raster edge
                    EXPECT_EQ(selectionOf(cropping).value(i, j, k),
                              distance < 14.0 ? insideValue : 255 - insideValue)
                        << i << " " << j << " " << k;
                    ++checked;
                }
        // More than 480 of the 960 voxels must have been compared, so the skipped band around the
        // outline cannot empty the test.
        EXPECT_GT(checked, kWidth * kHeight * kSlices / 2);
        cropping.compute();
        EXPECT_EQ(cropping.status(), 0);
        OwningDataList output = cropping.takeOutput();
        EXPECT_EQ(output.size(), 1);
        EXPECT_EQ(cropping.selection(), nullptr);
    }
}

TEST_F(VolumeFreeformCroppingAlgorithmTest, ASecondOutlineNarrowsTheSelection) {
    VolumeFreeformCroppingAlgorithm cropping(volume.get());
    cropping.addSelectionMask(square(windowOf(4, 6, 0), 12.0), state,
                              VolumeFreeformCroppingAlgorithm::Inside);
    cropping.addSelectionMask(square(windowOf(6, 6, 0), 12.0), state,
                              VolumeFreeformCroppingAlgorithm::Inside);
    // One step along i is 1 world unit, at most 5 pixels, against a half-size of 12. Voxel 5 is
    // one step from both centres; voxel 2 is two steps from the first and four from the second;
    // voxel 8 is the reverse.
    EXPECT_EQ(selectionOf(cropping).value(5, 6, 1), 255) << "kept by both";
    EXPECT_EQ(selectionOf(cropping).value(2, 6, 1), 0) << "kept by the first only";
    EXPECT_EQ(selectionOf(cropping).value(8, 6, 1), 0) << "kept by the second only";
    std::unique_ptr<SharedImageSet> taken = cropping.takeSelection();
    EXPECT_NE(taken, nullptr);
    EXPECT_EQ(cropping.selection(), nullptr);
}

TEST_F(VolumeFreeformCroppingAlgorithmTest, VoxelsBehindThePerspectiveCameraAreOutside) {
    // A camera in the middle of the volume looking along -z: the voxels behind it cannot be inside.
    Eigen::Vector3d const eye = volume->get(0)->pixelToWorld(Eigen::Vector3d(8, 6, 2));
    Eigen::Matrix4d view = Eigen::Matrix4d::Identity();
    // Moves the eye to the origin, so the sign of camera-space z tells front from behind.
    view.block<3, 1>(0, 3) = -eye;
    Eigen::Matrix4d perspective = Eigen::Matrix4d::Zero();
    perspective(0, 0) = perspective(1, 1) = 1.0;
    perspective(2, 2) = -1.0;
    perspective(2, 3) = -0.2;
    // Makes w equal to minus camera-space z: positive in front, negative behind. Dividing by a
    // negative w mirrors a point through the centre, so a voxel behind the camera could land
    // within the outline if only its projected position were tested.
    perspective(3, 2) = -1.0;
    GL::ViewState const camera(perspective, view, Eigen::Vector4i(0, 0, 100, 100));
    // The whole viewport: every voxel in front of the camera projects inside.
    std::vector<Eigen::Vector3d> corners = {{-60, -60, 0}, {60, -60, 0}, {60, 60, 0}, {-60, 60, 0}};
    // The viewport reaches 50 pixels from its centre, so the corners at 60 enclose it with a
    // margin.
    VolumeFreeformCroppingAlgorithm cropping(volume.get());
    ASSERT_TRUE(cropping.addSelectionMask(Spline(corners), camera, VolumeFreeformCroppingAlgorithm::Inside));
    int behind = 0, selectedInFront = 0;
    for (int k = 0; k < kSlices; ++k)
        for (int j = 0; j < kHeight; ++j)
            for (int i = 0; i < kWidth; ++i) {
                Eigen::Vector4d const clip =
                    camera.worldToNdcMatrix() *
                    volume->get(0)->pixelToWorld(Eigen::Vector3d(i, j, k)).homogeneous();
                int const value = selectionOf(cropping).value(i, j, k);
                if (clip.w() <= 0.0) {
                    EXPECT_EQ(value, 0) << i << " " << j << " " << k;
                    ++behind;
                } else {
                    selectedInFront += value == 255;
                }
            }
    EXPECT_GT(behind, 0);
    EXPECT_GT(selectedInFront, 0);
}
