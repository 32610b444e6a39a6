/*
 * Checks and prepares an image with an optional 8-bit label map for labeling, and turns per-label
 * intensity statistics into log lines or table rows. Construction rewrites a given label map in
 * place to plain values, so that later code can read a stored byte as its label. `statistics`
 * checks a label frame against the focused image frame, leaves the measuring to
 * `computeLabelStatistics` and hands the first map to `reportStatistics`.
 */
#include "labeling/LabelingAlgorithm.h"

#include <Eigen/LU>
#include <cmath>
#include <sstream>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"

namespace Kalvenor {

namespace {

constexpr char const* kCategory = "Seg.LabelingAlgorithm";

/// The plain label of a value stored with shift and scale: the nearest integer of v / scale -
/// shift, its low 8 bits (values beyond any integer give 0).
unsigned char plainLabel(double stored, double shift, double scale) {
    // Adding 0.5 before the truncation rounds positive values to the nearest integer: stored 10
    // with scale 2 and shift -3 gives 10 / 2 + 3 + 0.5 = 8.5, hence 8.
    double const value = stored / scale - shift + 0.5;
    // Written as a negated comparison so that NaN, for example from 0 / 0, is caught as well. The
    // bound lies below 2^63, from where the conversion to `long long` would be undefined.
    if (!(std::abs(value) < 9e18)) return 0;
    return (unsigned char)(static_cast<long long>(value) & 0xff);  // truncated towards zero
}

/// Rewrites the frames of a label map stored with shift or scale to plain values; true when one was.
bool normalizeLabelMap(SharedImageSet& labels) {
    bool rewritten = false;
    for (int i = 0; i < labels.size(); ++i) {
        SharedImage* frame = labels.get(i);
        // A null frame, one without a memory copy and one of another pixel type end in the same
        // warning; the remaining frames are still handled.
        auto const* stored = frame ? dynamic_cast<TypedImage<unsigned char> const*>(frame->mem()) : nullptr;
        if (!stored) {
            KALVENOR_LOG(Log::Warning, kCategory,
                         "Label frame " + std::to_string(i) + " is not unsigned 8-bit");
            continue;
        }
        ImageDescriptor const& descriptor = stored->descriptor();
        if (descriptor.scale == 1.0 && descriptor.shift == 0.0) continue;
        ImageDescriptor plainDescriptor = descriptor;
        plainDescriptor.shift = 0.0;
        plainDescriptor.scale = 1.0;
        // Filled separately because `stored` and `descriptor` belong to the frame that `update`
        // changes below; neither is read after that.
        TypedImage<unsigned char> plain(plainDescriptor);
        for (std::size_t e = 0; e < std::size_t(plain.elementCount()); ++e)
            plain.pointer()[e] = plainLabel(stored->pointer()[e], descriptor.shift, descriptor.scale);
        frame->update(plain);
        frame->notifyChanged();
        rewritten = true;
    }
    if (rewritten) labels.setModality(Data::LABEL);
    return rewritten;
}

DataList inputOf(SharedImageSet& image, SharedImageSet* labels) {
    DataList input({&image});
    input.add(labels);
    return input;
}

void logInfo(std::string const& text) {
    KALVENOR_LOG(Log::Info, "", text);
}

}  // namespace

// The parameters hide the members of the same names in the initializers, so `hasLabelNames` tests
// the pointer passed in, not the `unique_ptr` that took it over.
LabelingAlgorithm::LabelingAlgorithm(SharedImageSet& image, SharedImageSet* labels,
                                     std::map<std::string, int>* labelNames)
    : Algorithm(inputOf(image, labels)),
      image(&image),
      labels(labels),
      labelNames(labelNames),
      hasLabelNames(labelNames != nullptr) {
    // Changes the caller's set itself, not a copy.
    if (labels) normalizeLabelMap(*labels);
}

LabelingAlgorithm::~LabelingAlgorithm() = default;

bool LabelingAlgorithm::createCompatible(DataList const& data, Algorithm** algorithm) {
    std::vector<SharedImageSet*> const images = data.getImages(0, 0);
    // Rejects a list that holds anything besides images.
    if (int(images.size()) != data.size()) return false;
    if (images.size() == 1) {
        if (images[0]->empty()) return false;
        if (algorithm) *algorithm = new LabelingAlgorithm(*images[0], nullptr, nullptr);
        return true;
    }
    if (images.size() != 2) return false;
    SharedImageSet& image = *images[0];
    SharedImageSet& labelMap = *images[1];
    if (image.size() != labelMap.size() || labelMap.modality() != Data::LABEL) return false;
    // Frames are paired by index, and one mismatch rejects the whole pair.
    for (int i = 0; i < image.size(); ++i)
        if (!image.img(i)->compatible(*labelMap.img(i), true, false, true) ||
            labelMap.img(i)->pixelType() != UnsignedByte)
            return false;
    if (algorithm) *algorithm = new LabelingAlgorithm(image, &labelMap, nullptr);
    return true;
}

void LabelingAlgorithm::statistics(SharedImage* labelFrame, std::vector<std::vector<double>>* rows) const {
    SharedImage* imageFrame = image->get(-1);
    if (!labelFrame || !imageFrame) return;
    MemImage const* imageMemory = imageFrame->mem();
    MemImage const* labelMemory = labelFrame->mem();
    if (!imageMemory || !labelMemory || labelMemory->pixelType() != UnsignedByte ||
        !imageMemory->compatible(*labelMemory, true, false, true))
        return;
    // A set that shares the frame without owning it.
    SharedImageSet wrapper(std::shared_ptr<SharedImage>(std::shared_ptr<SharedImage>(), labelFrame));
    std::vector<LabelStatisticsMap> const maps = computeLabelStatistics(wrapper, {image}, false, 0, nullptr);
    if (maps.empty()) return;
    reportStatistics(maps.front(), *imageFrame, rows);
}

void LabelingAlgorithm::reportStatistics(LabelStatisticsMap const& map, SharedImage const& imageFrame,
                                         std::vector<std::vector<double>>* rows) {
    std::vector<Statistics const*> entries;
    for (auto const& [label, statistics] : map)
        if (label > 0) entries.push_back(&statistics);
    MemImage const* memory = imageFrame.mem();
    if (entries.empty() || !memory) return;

    ImageDescriptor const& d = memory->descriptor();
    // The first factor is widened so that the product is formed in 64 bits. Channels count too, so
    // the percentages below relate to elements over all channels.
    std::uint64_t const pixelCount = std::uint64_t(d.width) * d.height * d.slices * d.channels;
    double const pixels = double(pixelCount);
    bool const volume = d.slices > 1;
    char const* const unit = volume ? "voxels" : "pixels";
    char const* const sizeUnit = volume ? " mm3" : " mm2";
    // World size per image size: the image frame's matrix maps world to image, so its
    // determinant is image volume per world volume; a mirrored pose changes only its sign.
    double const sizeScale = 1.0 / std::abs(imageFrame.matrix().determinant());
    // With a rigid pose `sizeScale` is 1, and 1000 voxels of 0.5 x 0.5 x 2 mm make 500 mm3. If the
    // matrix doubles lengths on each axis, the determinant is 8 and the same voxels make 62.5 mm3.
    double const pixelSize = d.spacing.x() * d.spacing.y() * (volume ? d.spacing.z() : 1.0);

    if (!rows) {
        std::uint64_t labelled = 0;
        int present = 0;
        for (Statistics const* entry : entries) {
            labelled += entry->count;
            present += entry->count >= 1 ? 1 : 0;
        }
        std::ostringstream line;
        line << present << " labels comprising " << labelled << " of " << pixelCount << " " << unit << " ("
             << double(labelled) * 100.0 / pixels << "%)";
        logInfo(line.str());
    }
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Statistics const& s = *entries[k];
        // Appended before the test for pixels: an entry without any keeps a row of zeros, so that
        // row k stays with entry k. In the log such an entry gets no line.
        if (rows) rows->push_back(std::vector<double>(6, 0.0));
        if (s.count == 0) continue;
        double const size = double(s.count) * pixelSize * sizeScale;
        // A label of constant intensity has deviation 0, which makes this infinite, or NaN if the
        // mean is 0 too.
        double const snr = s.mean / s.stdDev;
        if (rows) {
            rows->back() = {size, s.mean, s.stdDev, s.min, s.max, snr};
            continue;
        }
        std::ostringstream line;
        line << k + 1 << ": " << s.count << " " << unit << " (" << double(s.count) * 100.0 / pixels << "%), "
             << size << sizeUnit << ", mean " << s.mean << ", std " << s.stdDev << ", min " << s.min
             << ", max " << s.max << ", snr " << snr;
        logInfo(line.str());
    }
}

void LabelingAlgorithm::addInput(Data* data) {
    DataList input = this->input();
    // The list is edited as a copy and set back only if it changed; null and items already present
    // leave the input as it is.
    if (!data || input.contains(data)) return;
    input.add(data);
    setInput(std::move(input));
}

void LabelingAlgorithm::removeInput(Data const* data) {
    DataList input = this->input();
    if (input.remove(data)) setInput(std::move(input));
}

}  // namespace Kalvenor
