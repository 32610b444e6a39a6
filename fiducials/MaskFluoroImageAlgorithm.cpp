#include "fiducials/MaskFluoroImageAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "fiducials/AlgorithmUtils.h"
#include "host/core/log/Log.h"
#include "host/core/util/WorkBound.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/mask/CroppingMask.h"
#include "host/data/mask/ExplicitMask.h"
#include "host/data/mask/IntensityMask.h"
#include "host/imageproc/CircleHoughTransform.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/ImageProcessing.h"
#include "imagemath/ImageMath.h"

namespace Kalvenor {

namespace {

constexpr char kCategory[] = "MaskFluoroImage";
constexpr int k2DImage = 1;
/// Edge strength (fraction of the strongest gradient) and sweep angle of the circle search.
constexpr float kGradientThreshold = 0.04f;
constexpr float kSweepAngle = 0.0f;
/// Roundness of the cropping mask that bounds the detected circle: the disc inscribed in its box.
constexpr float kDiscRoundness = 100.0f;

void logError(std::string const& text) {
    KALVENOR_LOG(Log::Error, kCategory, text);
}

void logWarning(std::string const& text) {
    KALVENOR_LOG(Log::Warning, kCategory, text);
}

std::string pairText(Eigen::Vector2i const& pair) {
    return "(" + std::to_string(pair[0]) + ", " + std::to_string(pair[1]) + ")";
}

/// A cropping border in pixels, kept well inside the int range (borders beyond the image behave
/// alike however far out they are).
int borderPixels(double value) {
    return int(std::clamp(value, -1.0e9, 1.0e9));
}

/// The first position, z outermost, then y, then x, whose score beats every earlier one and 0.
std::optional<Eigen::Vector3i> bestCircle(TypedImage<float> const& scores) {
    float best = 0.0f;
    std::optional<Eigen::Vector3i> position;
    float const* values = scores.pointer();
    for (int z = 0; z < scores.slices(); ++z)
        for (int y = 0; y < scores.height(); ++y)
            for (int x = 0; x < scores.width(); ++x) {
                float const score = values[scores.index(x, y, z)];
                if (score > best) {
                    best = score;
                    position = Eigen::Vector3i(x, y, z);
                }
            }
    return position;
}

}  // namespace

MaskFluoroImageAlgorithm::MaskFluoroImageAlgorithm(SharedImage& image) : m_image(image) {
    mode.setAttribute("values", "ImageIntensifier,FlatField");
    mode.setParamType(PropertiesDetail::ParamType::Enumeration);
    margin.setRange(0, std::numeric_limits<int>::max());
    downsampleFactor.setRange(0, std::numeric_limits<int>::max());
    ImageDescriptor const& descriptor = image.descriptor();
    int const smallerSide = std::min(descriptor.width, descriptor.height);
    radiusRange.setValue(Eigen::Vector2i(smallerSide / 3, smallerSide / 2 + 10));
}

MaskFluoroImageAlgorithm::~MaskFluoroImageAlgorithm() = default;

bool MaskFluoroImageAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 1) return false;
    SharedImageSet* set = data.getImage(k2DImage, 0);
    if (!set || set->size() != 1) return false;
    if (algorithm) *algorithm = new MaskFluoroImageAlgorithm(*set->get(0));
    return true;
}

OwningDataList MaskFluoroImageAlgorithm::takeOutput() {
    OwningDataList list;
    list.add(std::move(m_output));
    return list;
}

bool MaskFluoroImageAlgorithm::settingsAreUsable() {
    Eigen::Vector2i const radii = radiusRange.value();
    // Every refusal keeps the run's status 1.
    if (downsampleFactor.value() < 0) {
        logError("downsampleFactor " + std::to_string(downsampleFactor.value()) + " is below its bound 0");
        return false;
    }
    if ((radii.array() < 0).any() || radii[0] > radii[1]) {
        logError("radiusRange " + pairText(radii) + " must be two radii of at least 0, the smaller first");
        return false;
    }
    if (margin.value() < 0) {
        logError("margin " + std::to_string(margin.value()) + " is below its bound 0");
        return false;
    }
    // The factor sets the size of the copy searched for circles; past the image's larger side that
    // copy would have no pixels. Counted as a refusal for its work, so that a host tells it from a
    // failure.
    ImageDescriptor const& descriptor = m_image.descriptor();
    int const largerSide = std::max(descriptor.width, descriptor.height);
    return WorkBound::fits(std::uint64_t(downsampleFactor.value()), std::uint64_t(largerSide), kCategory,
                           "downsampleFactor " + std::to_string(downsampleFactor.value()) +
                               " exceeds its bound " + std::to_string(largerSide) +
                               ", the image's larger side");
}

void MaskFluoroImageAlgorithm::compute() {
    setStatus(1);
    if (!settingsAreUsable()) return;
    try {
        MemImage const* image = m_image.mem();
        if (!image) {
            logError("The image has no processor copy");
            return;
        }
        std::unique_ptr<TypedImage<float>> floatCopy =
            ImageProcessing::createFloat(*image, ImageProcessing::OriginalValues);
        if (!floatCopy) throw std::bad_alloc();
        bool finished = false;
        switch (mode.value()) {
            case ImageIntensifier:
                finished = maskImageIntensifier(*floatCopy);
                break;
            case FlatField:
                finished = maskFlatField(std::move(floatCopy));
                break;
            default:
                return;
        }
        if (finished) setStatus(0);
    } catch (std::bad_alloc const&) {
        logError("Memory allocation failed");
    } catch (std::exception const& error) {
        logError(error.what());
    }
}

bool MaskFluoroImageAlgorithm::maskImageIntensifier(TypedImage<float> const& floatCopy) {
    std::unique_ptr<TypedImage<float>> working =
        ImageProcessing::createGrayscale<float>(floatCopy, -1, ImageProcessing::EqualWeights);
    if (!working) throw std::bad_alloc();
    // A factor of 0 searches the image at full size, as 1 does (the radii are not divided by it).
    int const factor = std::max(downsampleFactor.value(), 1);
    if (factor > 1) {
        working = ImageProcessing::createDownsampled<float>(*working, Eigen::Vector3i(factor, factor, 1),
                                                            false, ImageProcessing::BlockAverage);
        if (!working) throw std::bad_alloc();
    }

    // The radius range on the working image. Radii beyond its diagonal get no votes, so the range is
    // cut there without changing the result.
    int const width = working->width(), height = working->height();
    double const scale = factor;
    Eigen::Vector2i const range = radiusRange.value();
    int const longest = int(std::ceil(std::hypot(double(width), double(height)))) + 1;
    // A smallest radius past the diagonal leaves no centre either way; cutting it there keeps the
    // region's arithmetic below overflow.
    int const smallest = std::min(int(std::floor(range[0] / scale)), longest);
    int const largest = std::min(int(std::ceil(range[1] / scale)), std::max(longest, smallest));
    Eigen::Vector4i const region(smallest, smallest, width - 2 * smallest, height - 2 * smallest);
    Eigen::Vector2i const radii(smallest, largest);
    if (region[2] < 1 || region[3] < 1) {
        logError("radiusRange " + pairText(range) + " leaves no centre to search in an image of " +
                 std::to_string(width) + " x " + std::to_string(height) + " pixels");
        return false;
    }
    // Never negative: the region and the radii are not empty here.
    auto const scores = std::uint64_t(CircleHoughTransform::detectionValues(region, radii));
    if (!WorkBound::fits(scores, std::uint64_t(CircleHoughTransform::kMaxDetectionValues), kCategory,
                         "radiusRange " + pairText(range) + " with downsampleFactor " +
                             std::to_string(downsampleFactor.value()) + " needs " + std::to_string(scores) +
                             " circle scores, more than the bound " +
                             std::to_string(CircleHoughTransform::kMaxDetectionValues) +
                             "; raise downsampleFactor or narrow radiusRange"))
        return false;
    CircleHoughTransform hough(*working, region, radii);
    if (!hough.compute(kGradientThreshold, kSweepAngle)) return false;
    std::optional<Eigen::Vector3i> const best = bestCircle(*hough.detectionMatrix());
    if (!best) {
        logWarning("No circle found; the image keeps its mask");
        return true;
    }

    // Back on the input's pixels.
    double const cx = (best->x() + smallest) * scale;
    double const cy = (best->y() + smallest) * scale;
    double const r = (best->z() + smallest) * scale - margin.value();
    if (r <= 0.0) {
        logWarning("The circle found has no radius left after the margin; the image keeps its mask");
        return true;
    }
    ImageDescriptor const& input = m_image.mem()->descriptor();
    auto disc = std::make_shared<CroppingMask>(Eigen::Vector3i(input.width, input.height, 1));
    disc->roundness = kDiscRoundness;
    disc->setBorder(Eigen::Vector3i(borderPixels(std::ceil(cx - r)), borderPixels(std::ceil(cy - r)), 0),
                    Eigen::Vector3i(borderPixels(std::floor((input.width - 1) - (cx + r))),
                                    borderPixels(std::floor((input.height - 1) - (cy + r))), 0));
    m_image.setMask(disc);
    return true;
}

int MaskFluoroImageAlgorithm::overlayColumnBound(TypedImage<float>& floatCopy) const {
    if (floatCopy.channels() <= 2) return 0;
    using namespace ImageMath;
    Array<TypedImage<float>, float, false> const colour(floatCopy, false, MagFilterNearest, WrapClampToEdge,
                                                        Eigen::Vector4f::Zero());
    // Per pixel: how far the colour channels are in total from the grey of the same length.
    auto const departsFromGrey =
        abs(colour.xyz().channelLength().channels({0, 0, 0}) / std::sqrt(3.0) - colour.xyz()).channelSum() >
        colorThreshold.value();
    auto const columns = departsFromGrey * makeCoordinates(m_image, CoordinateIndex).channels({0});
    Eigen::VectorXd const bound = maxOverPixels(columns).eval(nullptr);
    return internal::ReductionWrapperBase::truncated(bound[0]).value_or(0);
}

bool MaskFluoroImageAlgorithm::maskFlatField(std::unique_ptr<TypedImage<float>> floatCopy) {
    Eigen::Vector3i const dimensions = floatCopy->dimensions();
    // The exposed pixels (any channel not 0), reduced to their largest connected region.
    auto const values = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(floatCopy)));
    std::unique_ptr<TypedImage<unsigned char>> exposed =
        std::make_shared<IntensityMask>(values, 0.0)->createExplicitMask(m_image, Mask::MarkInside);
    if (!exposed) {
        logError("The exposed area could not be marked");
        return false;
    }
    SharedImage exposedImage{std::unique_ptr<MemImage>(std::move(exposed))};
    std::optional<OwningDataList> components = AlgorithmUtils::execute<ConnectedComponentsAlgorithm>(
        std::vector<SharedImage*>{&exposedImage},
        Properties{{"Number of Components", 1}, {"16 bit precision", false}}, progress());
    if (!components) return false;
    std::unique_ptr<SharedImageSet> const largest = components->extractFirstImage(0, 0);
    if (!largest || largest->empty()) {
        logError("The connected components gave no image");
        return false;
    }
    SharedImage fieldOfView{std::shared_ptr<Image>(largest->get(-1)->sharedMem())};

    int const bound = overlayColumnBound(static_cast<TypedImage<float>&>(*values->mem()));
    KALVENOR_LOG(Log::Debug, "", "Upper bound is " + std::to_string(bound));

    // Columns up to the overlay's right-most one are cut off; the box keeps its corners.
    auto overlayCut = std::make_shared<CroppingMask>(dimensions);
    overlayCut->setBorder(Eigen::Vector3i(bound, 0, 0), Eigen::Vector3i::Zero());
    std::unique_ptr<TypedImage<unsigned char>> kept =
        overlayCut->createExplicitMask(m_image, Mask::MarkInside);
    if (!kept) {
        logError("The overlay columns could not be marked");
        return false;
    }
    {
        using namespace ImageMath;
        Array<SharedImage, void, false> target(fieldOfView, false, MagFilterNearest, WrapClampToEdge,
                                               Eigen::Vector4f::Zero());
        target = target * Array<TypedImage<unsigned char>, unsigned char, false>(
                              *kept, false, MagFilterNearest, WrapClampToEdge, Eigen::Vector4f::Zero())
                              .channels({0});
    }

    auto const* marks = dynamic_cast<TypedImage<unsigned char> const*>(fieldOfView.mem());
    if (!marks) {
        logError("The field of view is not an unsigned 8-bit image");
        return false;
    }
    auto mask = std::make_shared<ExplicitMask>(marks->cloneTyped());
    if (!mask->maskImage()) return false;
    m_image.setMask(std::move(mask));
    return true;
}

}  // namespace Kalvenor
