#pragma once

// Fixtures of the label-map tool tests: the plug-in's shaders, image and label-map pairs with
// non-identity matrices, and a processor reference of the brush footprint.
#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "host/core/resource/Resource.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageBuilders.h"
#include "plugin/Repository_KalvenorSeg.h"
#include "seg/tools/Utils.h"

namespace Kalvenor::SegTesting {

/// Serves the plug-in's shader sources ("KalvenorSeg/...") for the rest of the test binary.
inline void registerShaders() {
    static Repository_KalvenorSeg repository;
    Resource::addRepository(&repository);
}

/// GL tests of the plug-in's tools: a current context and the plug-in's shaders.
class SegGlTest : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        registerShaders();
    }
};

/// A float image (values rising along x: 10 * x) with a non-identity matrix, and an all-zero
/// label map made for it.
struct ImageAndLabels {
    std::unique_ptr<SharedImageSet> image;
    std::unique_ptr<SharedImageSet> labels;
};

inline ImageAndLabels makeImageAndLabels(Eigen::Vector3i const& dims, Eigen::Vector3d const& spacing,
                                         int matrixVariant = 0, int frames = 1) {
    Testing::ImageSetOptions options;
    options.dims = dims;
    options.spacing = spacing;
    options.frames = frames;
    ImageAndLabels pair;
    pair.image = Testing::makeImageSet(options);
    for (int frame = 0; frame < frames; ++frame) {
        pair.image->setMatrix(Testing::nonIdentityMatrix(matrixVariant), frame);
        auto& values = static_cast<TypedImage<float>&>(*pair.image->mem(frame));
        for (int z = 0; z < dims.z(); ++z)
            for (int y = 0; y < dims.y(); ++y)
                for (int x = 0; x < dims.x(); ++x) values.setValue(10.0f * float(x), x, y, z);
        pair.image->get(frame)->setDirtyMem();
    }
    pair.labels = Seg::createCompatibleLabelMap(*pair.image);
    return pair;
}

/// The world point of a position in the painter's pixel space (texel k covers [k, k + 1)) of
/// the focused frame.
inline Eigen::Vector3d worldAt(SharedImageSet const& set, Eigen::Vector3d const& texelSpace) {
    Eigen::Vector3d pixel = texelSpace - Eigen::Vector3d::Constant(0.5);
    if (set.img(-1)->descriptor().slices == 1) pixel.z() = 0.0;
    return set.get(-1)->pixelToWorld(pixel);
}

/// The focused frame's labels as the processor copy holds them (downloaded when the GPU copy is
/// newer).
inline TypedImage<unsigned char> const& labelsOf(SharedImageSet& labels) {
    return static_cast<TypedImage<unsigned char> const&>(*labels.mem(-1));
}

/// Texels (linear index x + w (y + h z)) whose centre lies within `radius` of the segment from p to
/// q (pixel space), each axis difference scaled by `factor`; 2D frames (one slice) have z = 0.
/// `margin` reports the smallest distance of any texel from the brush's edge, so a test can make
/// sure that no texel sits on the edge, where single-precision shaders may decide either way.
inline std::vector<bool> referenceFootprint(Eigen::Vector3i const& dims, Eigen::Vector3d const& factor,
                                            double radius, Eigen::Vector3d const& p, Eigen::Vector3d const& q,
                                            double* margin = nullptr) {
    std::vector<bool> inside(std::size_t(dims.prod()), false);
    double closest = 1e300;
    Eigen::Vector3d const ab = (q - p).cwiseProduct(factor);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x = 0; x < dims.x(); ++x) {
                Eigen::Vector3d centre(x + 0.5, y + 0.5, dims.z() == 1 ? 0.0 : z + 0.5);
                Eigen::Vector3d const ap = (centre - p).cwiseProduct(factor);
                double const lengthSquared = ab.squaredNorm();
                double const t = lengthSquared > 0.0 ? std::clamp(ap.dot(ab) / lengthSquared, 0.0, 1.0) : 0.0;
                double const distance = (ap - t * ab).norm();
                closest = std::min(closest, std::abs(distance - radius));
                inside[std::size_t(x + dims.x() * (y + dims.y() * z))] = distance <= radius;
            }
    if (margin) *margin = closest;
    return inside;
}

/// Compares a label frame with the expectation `label` inside the mask and `outside` elsewhere;
/// reports the first mismatch and the number of mismatches.
inline ::testing::AssertionResult labelsMatch(TypedImage<unsigned char> const& labels,
                                              std::vector<bool> const& mask, int label, int outside) {
    ImageDescriptor const& d = labels.descriptor();
    int mismatches = 0;
    std::string first;
    for (int z = 0; z < d.slices; ++z)
        for (int y = 0; y < d.height; ++y)
            for (int x = 0; x < d.width; ++x) {
                int const expected = mask[std::size_t(x + d.width * (y + d.height * z))] ? label : outside;
                int const actual = labels.value(x, y, z);
                if (actual == expected) continue;
                if (mismatches++ == 0)
                    first = "(" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
                            ") holds " + std::to_string(actual) + ", expected " + std::to_string(expected);
            }
    if (mismatches == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << mismatches << " texels differ, first " << first;
}

}  // namespace Kalvenor::SegTesting

#include <QImage>

#include "host/data/component/DisplayOptions2d.h"
#include "host/gui/views/GlSliceView.h"
#include "host/gui/views/OffscreenViewRenderer.h"

namespace Kalvenor::SegTesting {

/// A slice view of an image drawn offscreen, with the colour read back at world points.
class RenderedSliceView {
public:
    RenderedSliceView(SharedImageSet& image, int width, int height) : m_width(width), m_height(height) {
        m_view.setViewport(0, 0, width, height);
        m_view.setVisibleData(DataList({&image}));
    }

    GlSliceView& view() { return m_view; }

    /// Moves the plane (keeping its orientation and zoom) through a world point.
    void centreAt(Eigen::Vector3d const& world) {
        Slice slice = m_view.glSlice().slice();
        slice.setCenter(world);
        m_view.glSlice().setSlice(slice);
    }

    QImage render() { return m_renderer.render(m_view, m_width, m_height); }

    /// The window position of a world point (x right, y up, pixels).
    Eigen::Vector2d windowOf(Eigen::Vector3d const& world) const {
        return m_view.viewState().project(world).head<2>();
    }

    /// The colour drawn at a world point, as (r, g, b) in 0..255.
    Eigen::Vector3i colorAt(QImage const& picture, Eigen::Vector3d const& world) const {
        Eigen::Vector2d const window = windowOf(world);
        return colorAtPixel(picture, int(window.x()), int(window.y()));
    }
    /// The colour of a window pixel (x right, y up).
    Eigen::Vector3i colorAtPixel(QImage const& picture, int x, int y) const {
        QRgb const rgb = picture.pixel(x, m_height - 1 - y);
        return {qRed(rgb), qGreen(rgb), qBlue(rgb)};
    }

private:
    int m_width;
    int m_height;
    GlSliceView m_view{GlSliceView::Axial};
    OffscreenViewRenderer m_renderer;
};

/// A colour with components in 0..1 as drawn into an 8-bit framebuffer.
inline Eigen::Vector3i drawn(Eigen::Vector3f const& color) {
    return (color * 255.0f).array().round().cast<int>().matrix();
}

/// Whether two drawn colours agree within `tolerance` per component.
inline ::testing::AssertionResult closeColors(Eigen::Vector3i const& actual, Eigen::Vector3i const& expected,
                                              int tolerance = 1) {
    if (((actual - expected).array().abs() <= tolerance).all()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "drawn (" << actual.transpose() << "), expected (" << expected.transpose() << ")";
}

}  // namespace Kalvenor::SegTesting
