/*
 * Measures a label map frame by frame with two GPU sum reductions: one over the frame's own
 * values, one over a coordinate image masked by the labelled pixels. The coordinate image is built
 * once from the first frame's size, so a frame of another size makes the run fail. `compute()`
 * leaves its results in `m_sums` and `m_centres`, both indexed by frame, and
 * `centersOfGravityWorld()` later turns the stored centres into poses, so that list is empty until
 * `compute()` has filled them.
 */
#include "labelmaps/SegmentationReductionsAlgorithm.h"

#include <cmath>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlUtils.h"
#include "host/imageproc/BasicImageProcessing.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "";

// Null both for a null frame and when the frame's GL image is not a `GlImage`; `compute()` treats
// either as a failed run.
std::shared_ptr<GlImage> glImageOf(SharedImage* frame) {
    return frame ? std::dynamic_pointer_cast<GlImage>(frame->gl()) : nullptr;
}

/// Pixel-centre coordinates of every pixel in the first `axes` channels, then a channel of ones
/// whose masked sum is the masked pixel count.
std::shared_ptr<SharedImage> coordinateImage(Eigen::Vector3i const& size, int axes) {
    int const channels = axes + 1;
    auto image = std::make_unique<TypedImage<float>>(ImageDescriptor(Float, size, channels));
    float* out = image->pointer();
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x) {
                float const centre[3] = {float(x) + 0.5f, float(y) + 0.5f, float(z) + 0.5f};
                // The write order is the memory layout: channels interleaved, then x, y and z. In
                // a 2D image, pixel (2, 0) writes 2.5, 0.5, 1.
                for (int c = 0; c < axes; ++c) *out++ = centre[c];
                *out++ = 1.0f;
            }
    return std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
}

/// 3 for volumes, 2 for images of several rows, else 1.
int measuredAxes(ImageDescriptor const& descriptor) {
    // Slices are tested first, so a volume with a single row still counts as three axes.
    return descriptor.slices > 1 ? 3 : descriptor.height > 1 ? 2 : 1;
}

bool isIntegerType(int pixelType) {
    return pixelType != Float && pixelType != Double && pixelType != HalfFloat;
}

}  // namespace

GlSumReduction::~GlSumReduction() = default;

SegmentationReductionsAlgorithm::SegmentationReductionsAlgorithm(SharedImageSet* labelMap)
    : m_labelMap(labelMap) {}

SegmentationReductionsAlgorithm::~SegmentationReductionsAlgorithm() = default;

bool SegmentationReductionsAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(0, 0);
    if (!set || set->size() < 1) return false;
    // A null `algorithm` makes this a pure check; otherwise the caller receives a newly allocated
    // object.
    if (algorithm) *algorithm = new SegmentationReductionsAlgorithm(set);
    return true;
}

void SegmentationReductionsAlgorithm::compute() {
    if (!m_labelMap || m_labelMap->size() == 0) {
        KALVENOR_LOG(Log::Error, kCategory, "There is no segmentation to measure");
        setStatus(3);
        return;
    }
    // The context must be current before the coordinate image and the frames are requested as GL
    // images below.
    GL::Context* context = GL::Context::global();
    if (!context || !context->makeCurrent()) {
        KALVENOR_LOG(Log::Error, kCategory, "Segmentation reductions need the OpenGL context");
        setStatus(1);
        return;
    }
    ImageDescriptor const first = m_labelMap->get(0)->descriptor();
    int const axes = measuredAxes(first);
    std::shared_ptr<SharedImage> coordinates = coordinateImage(first.dimensions(), axes);
    std::shared_ptr<GlImage> coordinatesGl = glImageOf(coordinates.get());

    int const frames = m_labelMap->size();
    // Resetting both lists drops the results of an earlier run and gives frames without labelled
    // pixels their zeros, since the loop skips them without writing.
    m_centres.assign(std::size_t(frames), Eigen::Vector3d::Zero());
    m_sums.assign(std::size_t(frames), 0.0);

    ImageDescriptor const& focused = m_labelMap->get(-1)->descriptor();
    // The z spacing counts only for volumes: with a spacing of 0.5 by 0.5, a 2D value sum of 40
    // becomes 10.
    double const pixelSize =
        focused.spacing.x() * focused.spacing.y() * (axes == 3 ? focused.spacing.z() : 1.0);

    // Masks come from unsigned 8-bit frames; other types are converted first.
    SharedImageSet* maskSource = m_labelMap;
    // Owns the converted set for the whole loop, because `maskSource` is only a raw pointer to it.
    std::unique_ptr<SharedImageSet> converted;
    if (focused.pixelType != UnsignedByte) {
        BasicImageProcessing conversion(m_labelMap);
        conversion.setMode(BasicImageProcessing::UnsignedByteCopy);
        conversion.setCreateNew(true);
        conversion.compute();
        converted = conversion.takeOutput().extractFirstImage();
        maskSource = converted.get();
    }

    GlSumReduction reduction;
    // A conversion that yields no set, or another number of frames, is caught here before any
    // frame is indexed.
    bool failed = !coordinatesGl || !maskSource || maskSource->size() != frames;
    for (int i = 0; i < frames && !failed; ++i) {
        SharedImage* frame = m_labelMap->get(i);
        std::shared_ptr<GlImage> values = glImageOf(frame);
        std::shared_ptr<GlImage> maskFrame = glImageOf(maskSource->get(i));
        if (!values || !maskFrame || frame->descriptor().dimensions() != first.dimensions()) {
            failed = true;
            break;
        }
        // The value sum reads the original frame, not the 8-bit copy, which serves only for the
        // mask.
        std::vector<double> const total = reduction.compute(*values);
        std::unique_ptr<ExplicitMask> mask = ExplicitMask::convert(*maskFrame);
        std::shared_ptr<GlImage> maskGl =
            mask && mask->maskImage() ? glImageOf(mask->maskImage().get()) : nullptr;
        // Yields the coordinate sums and then the pixel count. For labelled pixels (2, 0) and (3,
        // 0) that is 6, 1 and 2, hence the centre (3, 0.5).
        std::vector<double> const masked =
            maskGl ? reduction.compute(*coordinatesGl, maskGl.get()) : std::vector<double>();
        if (total.empty() || masked.size() != std::size_t(axes + 1)) {
            failed = true;
            break;
        }
        double sum = GlUtils::normalizedToStorage(frame->descriptor(), total[0]);
        // Stored values of integer types are integers, and so is their sum.
        if (isIntegerType(frame->descriptor().pixelType)) sum = std::round(sum);
        double const count = std::round(masked[std::size_t(axes)]);
        // Guards the division by `count` below; the frame keeps its preset zeros and the run goes
        // on.
        if (count <= 0.0) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Frame " + std::to_string(i) + " has no labelled pixels; its centre is set to 0");
            continue;
        }
        m_sums[std::size_t(i)] = pixelSize * sum;
        for (int c = 0; c < axes; ++c) m_centres[std::size_t(i)][c] = masked[std::size_t(c)] / count;
    }
    if (failed) {
        KALVENOR_LOG(Log::Error, kCategory, "The GPU reductions of the segmentation failed");
        setStatus(1);
        return;
    }
    setStatus(0);
}

std::vector<Eigen::Matrix4d> SegmentationReductionsAlgorithm::centersOfGravityWorld() const {
    std::vector<Eigen::Matrix4d> poses;
    if (!m_labelMap) return poses;
    // The second bound matters when the label map has lost frames since `compute()` ran.
    for (std::size_t i = 0; i < m_centres.size() && int(i) < m_labelMap->size(); ++i) {
        SharedImage const* frame = m_labelMap->get(int(i));
        // Pixel-centre coordinates put pixel k's centre at k + 0.5, the image frame wants k; axes
        // the frame lacks (z of a 2D frame) were stored as 0 and stay on the frame's only pixel.
        ImageDescriptor const& descriptor = frame->descriptor();
        Eigen::Vector3d pixel = Eigen::Vector3d::Zero();
        for (int c = 0; c < measuredAxes(descriptor); ++c) pixel[c] = m_centres[i][c] - 0.5;
        Eigen::Vector3d const image = descriptor.pixelToImage(pixel);
        Eigen::Matrix4d translation = Eigen::Matrix4d::Identity();
        translation.block<3, 1>(0, 3) = image;
        // Multiplying on the right applies the shift in the image's own axes before the frame's
        // pose, so the rotation stays that of the frame.
        poses.push_back(frame->matrixToWorld() * translation);
    }
    return poses;
}

}  // namespace Kalvenor
