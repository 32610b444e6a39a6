/*
 * Tests whether a label map fits an image set, and makes one fit by editing it in place. Creation
 * is the adaptation of an empty set, so new and existing label maps go through the same steps:
 * orientation first, then frame count, modality, spacing and matrix of each frame, and last the
 * descriptive data. The test changes nothing. Adaptation neither runs it nor converts the frames
 * it keeps, so an adapted map can still fail, for instance with code 2 for its pixel type.
 */
#include "seg/tools/Utils.h"

#include <algorithm>
#include <ctime>

#include "host/data/component/ImageInfoDataComponent.h"
#include "host/data/image/PixelType.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/data/model/Data.h"
#include "host/imageproc/ImageProcessing.h"

namespace Kalvenor::Seg {

namespace {

bool readTopDown(SharedImageSet const& set) {
    bool topDown = false;
    set.properties().param("topDown", topDown);
    return topDown;
}

/// Exact per-component comparison; any NaN makes the spacings differ.
bool sameSpacing(Eigen::Vector3d const& a, Eigen::Vector3d const& b) {
    for (int i = 0; i < 3; ++i)
        if (!(a[i] == b[i])) return false;
    return true;
}

std::shared_ptr<Image> createZeroLabelFrame(Image const& imageFrame) {
    ImageDescriptor const& source = imageFrame.descriptor();
    ImageDescriptor desc(PixelType::UnsignedByte, source.width, source.height, source.slices, 1);
    desc.setSpacing(source.spacing, source.isMetric);
    // With shift 0 and scale 1 a stored byte is its own intensity: a stored 5 reads as 5 / 1 - 0 =
    // 5.
    desc.shift = 0.0;
    desc.scale = 1.0;
    auto frame = std::make_shared<TypedImage<unsigned char>>(desc);
    frame->fill(0);
    return frame;
}

/// Today's local date as eight digits, "%Y%m%d".
std::string currentLocalDate() {
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

/// The label map describes the same patient and series as its image; only the date is its own.
void copyImageInfo(SharedImageSet const& image, SharedImageSet& labelMap) {
    ImageInfoDataComponent const* source = image.components().get<ImageInfoDataComponent>();
    // Without a source component the label map keeps what it has, its date included.
    if (!source) return;
    ImageInfoDataComponent& target = labelMap.components().getOrCreate<ImageInfoDataComponent>();
    target.copyDescriptiveFields(*source);
    target.date = currentLocalDate();
}

}  // namespace

int isCompatibleLabelMap(SharedImageSet const& image, SharedImageSet const& labelMap, bool relaxed) {
    if (!relaxed) {
        if (labelMap.modality() != Data::LABEL) return 1;
        if (labelMap.size() != image.size()) return 5;
    }
    // The smaller count keeps the index valid in both sets. With 5 image frames and 3 label frames
    // the strict test has already returned 5, while the relaxed one compares frames 0 to 2. If
    // either set is empty, the relaxed test returns 0.
    int const compared = std::min(image.size(), labelMap.size());
    for (int i = 0; i < compared; ++i) {
        Image const& imageFrame = *image.img(i);
        Image const& labelFrame = *labelMap.img(i);
        if (labelFrame.pixelType() != PixelType::UnsignedByte) return 2;
        if (labelFrame.channels() != 1) return 3;
        if (!imageFrame.compatible(labelFrame, true, false, true)) return 4;
        if (!relaxed && !sameSpacing(labelFrame.spacing(), imageFrame.spacing())) return 6;
    }
    return 0;
}

void ensureCompatibleLabelMap(SharedImageSet const& image, SharedImageSet& labelMap) {
    // Orientation: 2D top-down images store their rows the other way round, so existing labels are
    // mirrored to stay on the same anatomy.
    bool const imageTopDown = readTopDown(image);
    if (imageTopDown != readTopDown(labelMap)) {
        Image const* focused = image.img(-1);
        bool const flipRows = image.modality() == Data::TopDown2D && focused && focused->slices() <= 1 &&
                              focused->height() >= 2;
        if (flipRows) {
            for (int i = 0; i < labelMap.size(); ++i) {
                SharedImage* frame = labelMap.get(i);
                if (MemImage* mem = frame->mem()) {
                    ImageProcessing::computeFlipped(*mem, 1);
                    frame->setDirtyMem();
                }
            }
        }
        // Stored even when no rows were flipped. It also keeps a second call from mirroring the
        // labels back, since the two properties then agree.
        labelMap.properties().setParam("topDown", imageTopDown);
    }

    while (labelMap.size() > image.size()) labelMap.removeLast();
    while (labelMap.size() < image.size()) {
        // Read before the add, so it is the index of both the new frame and its image frame:
        // growing from 3 frames to 5 adds 3, then 4.
        int const i = labelMap.size();
        labelMap.add(createZeroLabelFrame(*image.img(i)), image.get(i)->matrix());
    }

    labelMap.setModality(Data::LABEL);

    // The counts are equal by now, so each index is valid in the image set too.
    for (int i = 0; i < labelMap.size(); ++i) {
        Image const& imageFrame = *image.img(i);
        SharedImage* labelFrame = labelMap.get(i);
        labelFrame->setSpacing(imageFrame.spacing(), imageFrame.isMetric());
        labelFrame->setMatrix(image.get(i)->matrix());
    }

    copyImageInfo(image, labelMap);
}

std::unique_ptr<SharedImageSet> createCompatibleLabelMap(SharedImageSet const& image) {
    auto labelMap = std::make_unique<SharedImageSet>();
    ensureCompatibleLabelMap(image, *labelMap);
    return labelMap;
}

bool holdsLabels(SharedImageSet& labelMap) {
    for (int i = 0; i < labelMap.size(); ++i) {
        MemImage const* frame = labelMap.mem(i);
        if (!frame) continue;
        auto const* bytes = static_cast<unsigned char const*>(frame->data());
        // Looking at bytes also serves wider pixel types: a 16-bit 256 consists of a 0 byte and a
        // 1 byte, and the 1 is found.
        if (std::any_of(bytes, bytes + frame->byteSize(), [](unsigned char b) { return b != 0; }))
            return true;
    }
    return false;
}

}  // namespace Kalvenor::Seg
