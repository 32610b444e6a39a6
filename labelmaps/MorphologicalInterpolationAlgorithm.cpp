#include "labelmaps/MorphologicalInterpolationAlgorithm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "host/core/log/Log.h"
#include "host/data/geometry/Pose.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/imageproc/ConnectedComponentsAlgorithm.h"
#include "host/imageproc/ImageResamplingAlgorithm.h"
#include "host/imageproc/MorphologicalOperationsAlgorithm.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.MorphologicalInterpolationAlgorithm";

TypedImage<unsigned char>* bytes(SharedImage& frame) {
    return dynamic_cast<TypedImage<unsigned char>*>(frame.mem());
}

TypedImage<unsigned char> const* bytes(SharedImage const& frame) {
    return dynamic_cast<TypedImage<unsigned char> const*>(frame.mem());
}

/// Centre of mass of the pixels equal to `value` in the first slice within `low` … `high` (which
/// must hold every such pixel), rounded to whole pixels, in the pixels of the whole frame whose pixel
/// `origin` is the image's pixel (0, 0). The sums run over the same pixels in the same row order, in
/// whole-frame positions, so they and the rounding depend neither on the window nor on the bounds.
Eigen::Vector3i centerOfMass(TypedImage<unsigned char> const& image, unsigned char value,
                             Eigen::Vector2i const& origin, Eigen::Vector2i const& low,
                             Eigen::Vector2i const& high) {
    double sumX = 0.0, sumY = 0.0, count = 0.0;
    for (int y = low.y(); y <= high.y(); ++y)
        for (int x = low.x(); x <= high.x(); ++x)
            if (image.value(x, y) == value) {
                sumX += x + origin.x();
                sumY += y + origin.y();
                count += 1.0;
            }
    return {int(sumX / count + 0.5), int(sumY / count + 0.5), int(0.0 / count + 0.5)};
}

/// Centre of mass of the pixels equal to `value` in the first slice, rounded to whole pixels.
Eigen::Vector3i centerOfMass(TypedImage<unsigned char> const& image, unsigned char value,
                             Eigen::Vector2i const& origin = Eigen::Vector2i::Zero()) {
    return centerOfMass(image, value, origin, Eigen::Vector2i::Zero(),
                        Eigen::Vector2i(image.width() - 1, image.height() - 1));
}

/// Whether `image` is one 2D slice of one channel.
bool isPlane(TypedImage<unsigned char> const& image) {
    return image.slices() == 1 && image.channels() == 1;
}

/// Lowest and highest x and y of the non-zero pixels of a plane; high is (-1, -1) for a plane of
/// zeros.
std::pair<Eigen::Vector2i, Eigen::Vector2i> boundsOf(TypedImage<unsigned char> const& image) {
    Eigen::Vector2i low(image.width(), image.height()), high(-1, -1);
    for (int y = 0; y < image.height(); ++y) {
        unsigned char const* row = image.pointer() + std::size_t(y) * std::size_t(image.width());
        int first = 0;
        while (first < image.width() && !row[first]) ++first;
        if (first == image.width()) continue;
        int last = image.width() - 1;
        while (!row[last]) --last;
        low = low.cwiseMin(Eigen::Vector2i(first, y));
        high = high.cwiseMax(Eigen::Vector2i(last, y));
    }
    return {low, high};
}

/// `centerOfMass(image, 1)`, scanning only the bounds of the non-zero pixels of a plane.
Eigen::Vector3i centreOfShape(TypedImage<unsigned char> const& image) {
    if (!isPlane(image)) return centerOfMass(image, 1);
    auto const [low, high] = boundsOf(image);
    return centerOfMass(image, 1, Eigen::Vector2i::Zero(), low, high);
}

/// The smallest window holding both bounds, grown by `margin` pixels on every side and cut at the
/// frame's edges, as (origin, size); the whole frame when both bounds are empty.
std::pair<Eigen::Vector2i, Eigen::Vector2i> windowOf(std::pair<Eigen::Vector2i, Eigen::Vector2i> const& a,
                                                     std::pair<Eigen::Vector2i, Eigen::Vector2i> const& b,
                                                     Eigen::Vector2i const& whole, int margin) {
    Eigen::Vector2i low = a.first.cwiseMin(b.first), high = a.second.cwiseMax(b.second);
    if (high.x() < 0) return {Eigen::Vector2i::Zero(), whole};
    int const grow = std::min(margin, std::max(whole.x(), whole.y()));
    low = (low.array() - grow).max(0).matrix();
    high = (high.array() + grow).min(whole.array() - 1).matrix();
    return {low, high - low + Eigen::Vector2i::Ones()};
}

/// Whether the work can run on a window of the two frames: single planes of one size.
bool windowable(TypedImage<unsigned char> const& a, TypedImage<unsigned char> const& b) {
    return isPlane(a) && isPlane(b) && a.width() == b.width() && a.height() == b.height();
}

void logDisplacement(Eigen::Vector3d const& displacement) {
    if (!Log::isAccepted(Log::Debug, kCategory)) return;
    std::ostringstream text;
    text << "Initial displacement: " << displacement;
    Log::log(Log::Debug, kCategory, text.str(), __FILE__, __LINE__);
}

/// The pixels of `frame` inside the window (`origin`, `size`) as a frame of their own with the same
/// spacing, pose and mask (a copy keeps the mask object; nothing here reads it); a plain copy when
/// the window is the whole frame.
std::unique_ptr<SharedImage> cut(SharedImage const& frame, Eigen::Vector2i const& origin,
                                 Eigen::Vector2i const& size) {
    auto const& whole = *bytes(frame);
    if (size == Eigen::Vector2i(whole.width(), whole.height())) return frame.clone();
    ImageDescriptor descriptor = whole.descriptor();
    descriptor.setDimensions({size.x(), size.y(), 1});
    auto part =
        std::make_unique<TypedImage<unsigned char>>(descriptor, TypedImage<unsigned char>::Unfilled{});
    for (int y = 0; y < size.y(); ++y)
        std::copy_n(whole.pointer() + std::size_t(y + origin.y()) * std::size_t(whole.width()) +
                        std::size_t(origin.x()),
                    size.x(), part->pointer() + std::size_t(y) * std::size_t(size.x()));
    auto result = std::make_unique<SharedImage>(std::unique_ptr<MemImage>(std::move(part)));
    result->setMatrix(frame.matrix());
    result->setMask(frame.mask());
    return result;
}

/// A frame described by `whole` holding `part` at `origin` and 0 elsewhere, posed as `part`; a
/// plain copy of `part` when it already is a whole frame.
std::shared_ptr<SharedImage> pasted(SharedImage const& part, Eigen::Vector2i const& origin,
                                    ImageDescriptor const& whole) {
    auto const& values = *bytes(part);
    if (values.width() == whole.width && values.height() == whole.height)
        return std::shared_ptr<SharedImage>(part.clone());
    auto image = std::make_unique<TypedImage<unsigned char>>(whole);
    for (int y = 0; y < values.height(); ++y)
        std::copy_n(values.pointer() + std::size_t(y) * std::size_t(values.width()), values.width(),
                    image->pointer() + std::size_t(y + origin.y()) * std::size_t(whole.width) +
                        std::size_t(origin.x()));
    auto result = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(image)));
    result->setMatrix(part.matrix());
    result->setMask(part.mask());
    return result;
}

/// A clone of `a` holding 1 where both `a` and `b` are non-zero, and the number of such pixels.
std::pair<std::unique_ptr<SharedImage>, std::uint64_t> computeIntersection(SharedImage const* a,
                                                                           SharedImage const* b) {
    std::unique_ptr<SharedImage> result = a->clone();
    auto* out = bytes(*result);
    auto const* first = bytes(*a);
    auto const* second = bytes(*b);
    std::uint64_t count = 0;
    std::size_t const n = out->elementCount();
    std::fill_n(out->pointer(), n, 0);
    for (std::size_t p = 0; p < n; ++p)
        if (first->pointer()[p] && second->pointer()[p]) {
            out->pointer()[p] = 1;
            ++count;
        }
    result->setDirtyMem();
    KALVENOR_LOG(Log::Debug, "SegmentationInterpolationAlgorithm",
                 "computeIntersection: " + std::to_string(count) + " pixels");
    return {std::move(result), count};
}

/// The components of the non-zero pixels of `image`, each with its own value in an unsigned 8-bit
/// image; null when the host produced nothing or when there are more components than 8 bits can
/// tell apart (`tooMany` is then set).
std::shared_ptr<SharedImage> connectedComponentAnalysis(std::shared_ptr<SharedImage> image, bool& tooMany) {
    SharedImageSet set(std::move(image));
    ConnectedComponentsAlgorithm components(&set);
    // Labelled in 16 bits, so that more than 255 components are noticed instead of losing some.
    components.setUse16BitPrecision(true);
    components.setConnectivity(8);
    components.compute();
    std::unique_ptr<SharedImageSet> output = components.takeOutput().extractFirstImage();
    if (components.status() != 0 || !output || output->empty()) return nullptr;
    MemImage const* labels = output->mem();
    if (!labels || labels->valueRange().second > 255.0) {
        tooMany = labels != nullptr;
        return nullptr;
    }
    ImageDescriptor descriptor = labels->descriptor();
    descriptor.pixelType = UnsignedByte;
    auto result = std::make_unique<TypedImage<unsigned char>>(descriptor);
    std::size_t const end = std::size_t(result->elementCount());
    if (auto const* wide = dynamic_cast<TypedImage<unsigned short> const*>(labels))
        std::copy_n(wide->pointer(), end, result->pointer());
    else
        for (std::size_t p = 0; p < end; ++p)
            result->pointer()[p] = static_cast<unsigned char>(labels->element(p));
    auto frame = std::make_shared<SharedImage>(std::unique_ptr<MemImage>(std::move(result)));
    frame->setMatrix(output->get()->matrix());
    return frame;
}

/// The components of one shape that overlap no component of the other.
std::vector<unsigned char> unmatched(std::unordered_map<int, std::unordered_set<int>> const& partners) {
    std::vector<unsigned char> result;
    for (auto const& [component, others] : partners) {
        if (component == 0) continue;
        bool const matched = std::any_of(others.begin(), others.end(), [](int other) { return other != 0; });
        if (!matched) result.push_back(static_cast<unsigned char>(component));
    }
    std::sort(result.begin(), result.end());
    return result;
}

/// Number of pixels set in exactly one of the two images.
std::int64_t symmetricDifference(TypedImage<unsigned char> const& a, TypedImage<unsigned char> const& b) {
    std::int64_t count = 0;
    for (std::size_t p = 0, end = std::size_t(a.elementCount()); p < end; ++p)
        count += (a.pointer()[p] != 0) != (b.pointer()[p] != 0);
    return count;
}

/// Whether `start` holds only 0 and 1 and is 1 wherever `target` is non-zero (same size).
bool holdsBinaryCover(TypedImage<unsigned char> const& start, TypedImage<unsigned char> const& target) {
    if (start.elementCount() != target.elementCount()) return false;
    unsigned char const* s = start.pointer();
    unsigned char const* t = target.pointer();
    unsigned char largest = 0;
    bool missing = false;
    for (std::size_t p = 0, end = std::size_t(start.elementCount()); p < end; ++p) {
        largest = std::max(largest, s[p]);
        missing = missing || (t[p] && !s[p]);
    }
    return largest <= 1 && !missing;
}

/// Whether the focused frame is an unsigned 8-bit image of 0 and 1 with at least one 1.
bool isBinaryAndNotEmpty(SharedImageSet const& set) {
    auto const* image = dynamic_cast<TypedImage<unsigned char> const*>(set.mem());
    if (!image) return false;
    // The largest value tells both: no value above 1, and at least one 1.
    unsigned char const* values = image->pointer();
    unsigned char largest = 0;
    for (std::size_t p = 0, end = std::size_t(image->elementCount()); p < end; ++p)
        largest = std::max(largest, values[p]);
    return largest == 1;
}

}  // namespace

MorphologicalInterpolationAlgorithm::MorphologicalInterpolationAlgorithm(SharedImageSet* first,
                                                                         SharedImageSet* second)
    : m_first(first), m_second(second), m_resampler(std::make_unique<ImageResamplingAlgorithm>()) {
    numInterpolations.setLabel("Number of Interpolations");
    morphoKernelSize.setLabel("Kernel Size");
    outputDebug.setLabel("Output Debug");
    // Nearest neighbour at pixel centres into a new image: label values stay 0 and 1.
    m_resampler->interpolationMode.setValue(ImageResamplingAlgorithm::Nearest);
    m_resampler->reductionMode.setValue(ImageResamplingAlgorithm::Lookup);
    m_resampler->createNewImage.setValue(true);
}

MorphologicalInterpolationAlgorithm::~MorphologicalInterpolationAlgorithm() = default;

bool MorphologicalInterpolationAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    if (data.size() != 2) return false;
    std::vector<SharedImageSet*> const sets = data.getImages(0, Data::LABEL);
    if (sets.size() != 2) return false;
    SharedImageSet* first = sets[0];
    SharedImageSet* second = sets[1];
    if (first->size() != second->size() || first->size() != 1) return false;
    Image const* focused = first->img();
    if (focused->pixelType() != UnsignedByte || focused->slices() != 1 || focused->channels() > 1)
        return false;
    for (int i = 0; i < first->size(); ++i)
        if (!first->img(i)->compatible(*second->img(i), false, false, false)) return false;
    if (algorithm) *algorithm = new MorphologicalInterpolationAlgorithm(first, second);
    return true;
}

void MorphologicalInterpolationAlgorithm::compute() {
    setStatus(1);
    if (!m_first || !m_second || m_first->size() != 1 || m_second->size() != 1) return;
    if (numInterpolations.value() < 1 || morphoKernelSize.value() < 1) return;
    if (!isBinaryAndNotEmpty(*m_first) || !isBinaryAndNotEmpty(*m_second)) {
        KALVENOR_LOG(Log::Error, kCategory, "The input label maps must be binary and not empty");
        return;
    }
    std::unique_ptr<SharedImageSet> result = interpolate(*m_first->get(), *m_second->get());
    if (!result) return;
    m_interpolated = std::move(result);
    setStatus(0);
}

OwningDataList MorphologicalInterpolationAlgorithm::takeOutput() {
    OwningDataList list;
    auto handOver = [&list](std::unique_ptr<SharedImageSet>& set, char const* name) {
        if (!set) return;
        set->setName(name);
        list.add(std::move(set));
    };
    if (outputDebug.value()) {
        for (auto* set :
             {&m_intersection, &m_sequenceInterToFirst, &m_sequenceInterToSecond, &m_sequenceFirstToSecond})
            if (*set) *set = wholeFrames(**set);
        handOver(m_intersection, "Intersection");
        handOver(m_sequenceInterToFirst, "Sequence Inter->1");
        handOver(m_sequenceInterToSecond, "Sequence Inter->2");
        handOver(m_sequenceFirstToSecond, "Sequence 1->2");
    }
    handOver(m_interpolated, "Interpolated");
    return list;
}

std::unique_ptr<SharedImageSet> MorphologicalInterpolationAlgorithm::wholeFrames(
    SharedImageSet const& set) const {
    std::unique_ptr<SharedImageSet> whole = set.clone(SharedImageSet::EmptyCopy);
    for (int f = 0; f < set.size(); ++f) whole->add(pasted(*set.get(f), m_windowOrigin, m_wholeFrame));
    return whole;
}

std::shared_ptr<SharedImage> MorphologicalInterpolationAlgorithm::applyDisplacement(
    std::shared_ptr<SharedImage> image, Eigen::Vector3d const& t, SharedImageSet* reference) const {
    Eigen::Matrix4d const pose = image->matrix();
    // The pose maps world to image coordinates, so the content moves by -t in the world.
    image->setMatrix(pose * Pose::eulerToMat(t, Eigen::Vector3d::Zero()));
    SharedImageSet moved(image);
    m_resampler->setInput(&moved, reference, false);
    m_resampler->compute();
    image->setMatrix(pose);
    std::unique_ptr<SharedImageSet> output = m_resampler->takeOutput().extractFirstImage();
    m_resampler->setInput(nullptr, nullptr, false);
    return output && !output->empty() ? output->getShared() : nullptr;
}

std::unique_ptr<MorphologicalInterpolationAlgorithm::LabelMapAlignmentResult>
MorphologicalInterpolationAlgorithm::computeInitialIntersection(SharedImage const& first,
                                                                SharedImage const& second) const {
    auto unmoved = std::make_unique<LabelMapAlignmentResult>();
    unmoved->first = first.clone();
    unmoved->second = second.clone();
    std::tie(unmoved->intersection, unmoved->intersectionSize) =
        computeIntersection(unmoved->first.get(), unmoved->second.get());

    Eigen::Vector3d const centreFirst = centreOfShape(*bytes(first)).cast<double>();
    Eigen::Vector3d const centreSecond = centreOfShape(*bytes(second)).cast<double>();
    Eigen::Vector3d const displacement = (centreSecond - centreFirst).cwiseProduct(first.img()->spacing());
    logDisplacement(displacement);
    // Moved by nothing, each shape resamples onto its own grid: every pixel centre maps onto itself,
    // so the moved placement would equal the unmoved one, and a tie keeps the unmoved one.
    if (displacement == Eigen::Vector3d::Zero()) return unmoved;

    // Both shapes meet at the midpoint of their centres, on the first shape's grid. The reference
    // set only borrows the first frame.
    SharedImageSet reference(
        std::shared_ptr<SharedImage>(const_cast<SharedImage*>(&first), [](SharedImage*) {}));
    auto moved = std::make_unique<LabelMapAlignmentResult>();
    moved->first = applyDisplacement(first.clone(), -displacement / 2.0, &reference);
    moved->second = applyDisplacement(second.clone(), displacement / 2.0, &reference);
    if (!moved->first || !moved->second) return unmoved;
    std::tie(moved->intersection, moved->intersectionSize) =
        computeIntersection(moved->first.get(), moved->second.get());
    moved->displacement = displacement;
    return unmoved->intersectionSize < moved->intersectionSize ? std::move(moved) : std::move(unmoved);
}

bool MorphologicalInterpolationAlgorithm::plantSeeds(LabelMapAlignmentResult& alignment,
                                                     Eigen::Vector2i const& origin) const {
    bool tooMany = false;
    std::shared_ptr<SharedImage> componentsFirst =
        connectedComponentAnalysis(alignment.first->clone(), tooMany);
    std::shared_ptr<SharedImage> componentsSecond =
        connectedComponentAnalysis(alignment.second->clone(), tooMany);
    if (tooMany) {
        KALVENOR_LOG(Log::Error, kCategory, "The shapes have more than 255 connected components");
        return false;
    }
    if (!componentsFirst || !componentsSecond) return true;
    auto const& c1 = *bytes(*componentsFirst);
    auto const& c2 = *bytes(*componentsSecond);
    std::unordered_map<int, std::unordered_set<int>> partnersOfFirst, partnersOfSecond;
    for (std::size_t p = 0, end = std::size_t(c1.elementCount()); p < end; ++p) {
        partnersOfFirst[c1.pointer()[p]].insert(c2.pointer()[p]);
        partnersOfSecond[c2.pointer()[p]].insert(c1.pointer()[p]);
    }
    auto plant = [&alignment, &origin](SharedImage& shape, Eigen::Vector3i const& at) {
        int const x = at.x() - origin.x(), y = at.y() - origin.y();
        bytes(shape)->setValue(1, x, y, 0, 0);
        bytes(*alignment.intersection)->setValue(1, x, y, 0, 0);
    };
    for (unsigned char component : unmatched(partnersOfFirst))
        plant(*alignment.second, centerOfMass(c1, component, origin));
    for (unsigned char component : unmatched(partnersOfSecond))
        plant(*alignment.first, centerOfMass(c2, component, origin));
    alignment.first->setDirtyMem();
    alignment.second->setDirtyMem();
    alignment.intersection->setDirtyMem();
    return true;
}

std::unique_ptr<SharedImageSet> MorphologicalInterpolationAlgorithm::growTowards(
    SharedImageSet const& intersection, SharedImage const& target) const {
    std::shared_ptr<SharedImage> current = intersection.get()->clone();
    std::unique_ptr<SharedImageSet> sequence = intersection.clone(SharedImageSet::EmptyCopy);
    sequence->add(std::shared_ptr<SharedImage>(current->clone()));
    auto const& wanted = *bytes(target);
    if (holdsBinaryCover(*bytes(*current), wanted)) {
        // The start already covers the target: the first round could only confirm it. At every
        // target pixel the dilation keeps the start's 1 (the element holds its centre), so the round
        // gives the target itself as 1, and the growth ends there.
        auto grown = std::make_shared<SharedImage>(bytes(*current)->clone());
        grown->setMatrix(current->matrix());
        unsigned char* values = bytes(*grown)->pointer();
        for (std::size_t p = 0, end = std::size_t(wanted.elementCount()); p < end; ++p)
            values[p] = wanted.pointer()[p] ? 1 : 0;
        sequence->add(std::move(grown));
        return sequence;
    }
    for (;;) {
        SharedImageSet currentSet(current);
        MorphologicalOperationsAlgorithm dilation(currentSet);
        dilation.setOpSize(morphoKernelSize.value());
        dilation.setOpMode(MorphologicalOperationsAlgorithm::Dilation);
        dilation.setDistance(MorphologicalOperationsAlgorithm::CityBlock);
        dilation.setUseCPU(false);
        dilation.setInPlace(false);
        dilation.compute();
        std::unique_ptr<SharedImageSet> dilated = dilation.takeOutput().extractFirstImage();
        if (!dilated || dilated->empty()) return sequence;
        std::shared_ptr<SharedImage> grown = dilated->getShared();
        auto& values = *bytes(*grown);
        auto& previous = *bytes(*current);
        bool covered = true;
        bool added = false;
        for (std::size_t p = 0, end = std::size_t(values.elementCount()); p < end; ++p) {
            unsigned char& value = values.pointer()[p];
            if (wanted.pointer()[p])
                covered = covered && value != 0;
            else
                value = 0;
            added = added || (value != 0 && previous.pointer()[p] == 0);
        }
        grown->setDirtyMem();
        std::copy_n(values.pointer(), values.elementCount(), previous.pointer());
        current->setDirtyMem();
        sequence->add(grown);
        // A part of the target that no dilation reaches (a component whose seed lies outside it)
        // would otherwise keep the growth going for ever.
        if (covered || !added) return sequence;
    }
}

std::unique_ptr<MorphologicalInterpolationAlgorithm::LabelMapAlignmentResult>
MorphologicalInterpolationAlgorithm::placeInWindow(SharedImage const& first, SharedImage const& second,
                                                   Eigen::Vector2i& origin, Eigen::Vector2i& size) const {
    // Every shape below (seeds included: a component's centre of mass lies in its bounding box) stays
    // inside the placed shapes' bounding box, so the work runs on that window. The margin of one
    // dilation radius keeps the dilation's view of the window's edges what it is in the whole frame.
    auto const& a = *bytes(first);
    auto const& b = *bytes(second);
    Eigen::Vector2i const whole(a.width(), a.height());
    int const margin = morphoKernelSize.value();
    if (windowable(a, b) && centreOfShape(a) == centreOfShape(b)) {
        // What `computeInitialIntersection` does for coinciding centres (the unmoved placement, its
        // messages in its order), on the window.
        std::tie(origin, size) = windowOf(boundsOf(a), boundsOf(b), whole, margin);
        auto unmoved = std::make_unique<LabelMapAlignmentResult>();
        unmoved->first = cut(first, origin, size);
        unmoved->second = cut(second, origin, size);
        std::tie(unmoved->intersection, unmoved->intersectionSize) =
            computeIntersection(unmoved->first.get(), unmoved->second.get());
        logDisplacement(Eigen::Vector3d::Zero().cwiseProduct(first.img()->spacing()));
        return unmoved;
    }
    std::unique_ptr<LabelMapAlignmentResult> placed = computeInitialIntersection(first, second);
    auto const& placedFirst = *bytes(*placed->first);
    auto const& placedSecond = *bytes(*placed->second);
    if (windowable(placedFirst, placedSecond))
        std::tie(origin, size) = windowOf(boundsOf(placedFirst), boundsOf(placedSecond), whole, margin);
    else
        std::tie(origin, size) = std::make_pair(Eigen::Vector2i::Zero(), whole);
    auto part = std::make_unique<LabelMapAlignmentResult>();
    part->first = cut(*placed->first, origin, size);
    part->second = cut(*placed->second, origin, size);
    part->intersection = cut(*placed->intersection, origin, size);
    part->intersectionSize = placed->intersectionSize;
    part->displacement = placed->displacement;
    return part;
}

std::unique_ptr<SharedImageSet> MorphologicalInterpolationAlgorithm::interpolate(SharedImage const& first,
                                                                                 SharedImage const& second) {
    int const count = numInterpolations.value();
    Eigen::Vector2i origin, size;
    std::unique_ptr<LabelMapAlignmentResult> alignment = placeInWindow(first, second, origin, size);
    if (!plantSeeds(*alignment, origin)) return nullptr;
    // The window belongs to the intermediate sets, which are replaced from here on.
    m_windowOrigin = origin;
    m_wholeFrame = bytes(first)->descriptor();

    m_intersection =
        std::make_unique<SharedImageSet>(std::shared_ptr<SharedImage>(std::move(alignment->intersection)));
    m_sequenceInterToFirst = growTowards(*m_intersection, *alignment->first);
    m_sequenceInterToFirst->setModality(Data::LABEL);
    m_sequenceInterToSecond = growTowards(*m_intersection, *alignment->second);
    m_sequenceInterToSecond->setModality(Data::LABEL);
    int const n1 = m_sequenceInterToFirst->size();
    int const n2 = m_sequenceInterToSecond->size();
    int const length = std::max(n1, n2);

    m_sequenceFirstToSecond = m_sequenceInterToSecond->clone(SharedImageSet::EmptyCopy);
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    int middle = 0;
    for (int i = 0; i < length; ++i) {
        std::shared_ptr<SharedImage> frame = m_sequenceInterToFirst->get(std::max(n1 - 1 - i, 0))->clone();
        auto& values = *bytes(*frame);
        auto const& towardsSecond = *bytes(*m_sequenceInterToSecond->get(std::min(i, n2 - 1)));
        for (std::size_t p = 0, end = std::size_t(values.elementCount()); p < end; ++p)
            values.pointer()[p] = std::max(values.pointer()[p], towardsSecond.pointer()[p]);
        frame->setDirtyMem();
        std::int64_t const diff = std::abs(symmetricDifference(values, *bytes(*alignment->first)) -
                                           symmetricDifference(values, *bytes(*alignment->second)));
        KALVENOR_LOG(Log::Debug, kCategory, "n = " + std::to_string(i) + " / diff = " + std::to_string(diff));
        if (diff < best) {
            best = diff;
            middle = i;
        }
        m_sequenceFirstToSecond->add(frame);
    }

    auto result = std::make_unique<SharedImageSet>();
    Eigen::Vector3d const& displacement = alignment->displacement;
    int const half = count / 2;
    // The moved frames are resampled as whole frames onto the whole intersection's grid.
    std::unique_ptr<SharedImageSet> const wholeIntersection =
        half > 0 ? wholeFrames(*m_intersection) : nullptr;
    auto sample = [&](int index, Eigen::Vector3d const& t) {
        std::shared_ptr<SharedImage> moved =
            applyDisplacement(pasted(*m_sequenceFirstToSecond->get(index), m_windowOrigin, m_wholeFrame), t,
                              wholeIntersection.get());
        if (moved) result->add(moved);
        return moved != nullptr;
    };
    for (int k = 1; k <= half; ++k) {
        double const t = double(k) / double(half + 1);
        if (!sample(int(t * middle + 0.5), (1.0 - t) * 0.5 * displacement)) return nullptr;
    }
    if (count % 2 == 1)
        result->add(pasted(*m_sequenceFirstToSecond->get(middle), m_windowOrigin, m_wholeFrame));
    for (int k = 1; k <= half; ++k) {
        double const t = double(k) / double(half + 1);
        if (!sample(middle + int(t * (length - 1 - middle) + 0.5), -0.5 * t * displacement)) return nullptr;
    }
    return result;
}

}  // namespace Kalvenor
