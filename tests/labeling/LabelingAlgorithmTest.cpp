/*
 * Checks which data the labeling algorithm accepts, how its constructor turns scaled label frames
 * into plain bytes, and how label statistics are reported. statistics() measures one label frame
 * against the image and delivers the result either to the log or, when given a vector, as rows.
 * The tests of numbering and of world sizes skip the measuring and hand reportStatistics() a ready
 * map from label to Statistics. Expected sizes rest on the pixel spacing of the test images, 0.5 x
 * 0.75 x 1.25. Log output is examined through a scoped capture, which has to exist before the call
 * under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host/core/log/Log.h"
#include "host/data/image/SharedImageSet.h"
#include "host/data/image/TypedImage.h"
#include "host/testing/ImageBuilders.h"
#include "labeling/LabelingAlgorithm.h"

using namespace Kalvenor;

namespace {

TypedImage<unsigned char>& bytes(SharedImageSet& set, int frame = -1) {
    return static_cast<TypedImage<unsigned char>&>(*set.mem(frame));
}

// Entries of another level or with a category are dropped, so that a message of that kind cannot
// shift the line numbers the tests index by.
std::vector<std::string> infoLines(Log::ScopedCapture const& capture) {
    std::vector<std::string> lines;
    for (Log::Entry const& entry : capture.entries())
        if (entry.level == Log::Info && entry.category.empty()) lines.push_back(entry.text);
    return lines;
}

/// The statistics of eight pixels: mean 3, standard deviation 1.5, from 1 to 6.
Statistics eightPixels() {
    Statistics statistics;
    statistics.count = 8;
    statistics.mean = 3.0;
    statistics.stdDev = 1.5;
    statistics.min = 1.0;
    statistics.max = 6.0;
    return statistics;
}

}  // namespace

TEST(LabelingAlgorithmTest, AcceptsOneImageOrAnImageWithAMatchingLabelMap) {
    auto image = Testing::makeImageSet(Float, {8, 6, 1}, 2);
    auto labels = Testing::makeImageSet(UnsignedByte, {8, 6, 1}, 2, Data::LABEL);
    auto notLabel = Testing::makeImageSet(UnsignedByte, {8, 6, 1}, 2);
    auto oneFrame = Testing::makeImageSet(UnsignedByte, {8, 6, 1}, 1, Data::LABEL);
    auto otherSize = Testing::makeImageSet(UnsignedByte, {8, 5, 1}, 2, Data::LABEL);
    auto shortLabels = Testing::makeImageSet(UnsignedShort, {8, 6, 1}, 2, Data::LABEL);
    SharedImageSet empty;
    // Carries the label mark so that the case of two empty sets differs from a valid pair in
    // nothing but the missing frames.
    SharedImageSet emptyLabels;
    emptyLabels.setModality(Data::LABEL);
    struct Case {
        char const* name;
        DataList data;
        bool compatible;
    };
    Case const cases[] = {
        {"one image", DataList({image.get()}), true},
        {"an image and its label map", DataList({image.get(), labels.get()}), true},
        {"label map first: the image must then be a label map too", DataList({labels.get(), image.get()}),
         false},
        {"a second set that is no label map", DataList({image.get(), notLabel.get()}), false},
        {"frame counts differ", DataList({image.get(), oneFrame.get()}), false},
        {"sizes differ", DataList({image.get(), otherSize.get()}), false},
        {"labels are not 8-bit", DataList({image.get(), shortLabels.get()}), false},
        {"an image without frames", DataList({&empty}), false},
        {"two sets without frames", DataList({&empty, &emptyLabels}), true},
        {"three images", DataList({image.get(), labels.get(), labels.get()}), false},
        {"nothing", DataList(), false},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(LabelingAlgorithm::createCompatible(c.data, nullptr), c.compatible) << c.name;
        Algorithm* created = nullptr;
        LabelingAlgorithm::createCompatible(c.data, &created);
        // A created algorithm belongs to the caller, so the unique_ptr takes it before any check.
        // After a refusal the pointer is still null, which is what the next line tests.
        std::unique_ptr<Algorithm> owned(created);
        EXPECT_EQ(owned != nullptr, c.compatible) << c.name;
    }
    Algorithm* created = nullptr;
    ASSERT_TRUE(LabelingAlgorithm::createCompatible(DataList({image.get(), labels.get()}), &created));
    std::unique_ptr<LabelingAlgorithm> labeling(static_cast<LabelingAlgorithm*>(created));
    EXPECT_EQ(labeling->image, image.get());
    EXPECT_EQ(labeling->labels, labels.get());
    EXPECT_FALSE(labeling->hasLabelNames);
    EXPECT_EQ(labeling->input().size(), 2);
    labeling->compute();
    EXPECT_EQ(labeling->status(), -1) << "the algorithm computes nothing and never sets its status";
}

TEST(LabelingAlgorithmTest, ALabelMapStoredWithAScaleIsRewrittenToPlainLabels) {
    auto image = Testing::makeImageSet(Float, {4, 1, 1}, 2);
    auto labels = std::make_unique<SharedImageSet>();
    ImageDescriptor scaled(UnsignedByte, 4, 1, 1, 1);
    scaled.scale = 2.0;
    auto stored = std::make_shared<TypedImage<unsigned char>>(scaled);
    // With scale 2 a stored byte stands for half its value as a label. Dividing by 2, adding 0.5
    // and cutting off the fraction gives 4, 3, 0 and 128: the 0 becomes 0.5 and stays background,
    // the 255 becomes 128.0.
    unsigned char const values[] = {7, 5, 0, 255};
    std::copy(std::begin(values), std::end(values), stored->pointer());
    labels->add(std::shared_ptr<Image>(stored));
    auto plain = std::make_shared<TypedImage<unsigned char>>(ImageDescriptor(UnsignedByte, 4, 1, 1, 1));
    plain->pointer()[0] = 7;
    labels->add(std::shared_ptr<Image>(plain));
    labels->setModality(0);  // also marked as a label map once rewritten
    bool notified = false;
    SignalReceiver listener;
    // The constructor does the rewriting, so the listener has to be connected before the algorithm
    // is built.
    labels->get(0)->changedSignal.connect(&listener, [&](SharedImage const*) { notified = true; });

    LabelingAlgorithm labeling(*image, labels.get());
    TypedImage<unsigned char> const& rewritten = bytes(*labels, 0);
    EXPECT_EQ(int(rewritten.value(0, 0)), 4) << "7 / 2 + 0.5 = 4";
    EXPECT_EQ(int(rewritten.value(1, 0)), 3) << "5 / 2 + 0.5 = 3";
    EXPECT_EQ(int(rewritten.value(2, 0)), 0);
    EXPECT_EQ(int(rewritten.value(3, 0)), 128);
    EXPECT_EQ(rewritten.descriptor().scale, 1.0);
    EXPECT_EQ(rewritten.descriptor().shift, 0.0);
    EXPECT_TRUE(notified);
    EXPECT_EQ(labels->modality(), Data::LABEL);
    EXPECT_EQ(int(bytes(*labels, 1).value(0, 0)), 7) << "plain frames stay";
}

TEST(LabelingAlgorithmTest, StatisticsLogASummaryAndOneLinePerLabel) {
    auto image = Testing::makeImageSet(Float, {256, 256, 1});
    auto labels = Testing::makeImageSet(UnsignedByte, {256, 256, 1}, 1, Data::LABEL);
    auto& values = static_cast<TypedImage<float>&>(*image->mem());
    auto& label = bytes(*labels);
    // 1000 pixels of label 5 (value 2), 500 of label 2 (values 1 and 3), 20 of label 9 (value 4).
    for (int i = 0; i < 1520; ++i) {
        // The 1520 labelled pixels run row by row: five full rows of 256 are 1280 pixels, and the
        // last pixel, i = 1519, lies at x = 239, y = 5.
        int const x = i % 256, y = i / 256;
        label.setValue(i < 1000 ? 5 : i < 1500 ? 2 : 9, x, y);
        // Label 2 gets 250 ones and 250 threes, so its mean is 2 and its deviation 1. Division by
        // n - 1 would print 1.001, so the expected text pins the division by n.
        values.setValue(i < 1000 ? 2.0f : i < 1500 ? float(1 + 2 * (i % 2)) : 4.0f, x, y);
    }
    LabelingAlgorithm labeling(*image, nullptr);
    Log::ScopedCapture capture;
    labeling.statistics(labels->get(0), nullptr);
    std::vector<std::string> const lines = infoLines(capture);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "3 labels comprising 1520 of 65536 pixels (2.31934%)");
    // Numbered by position, in ascending label order; spacing 0.5 x 0.75.
    EXPECT_EQ(lines[1], "1: 500 pixels (0.762939%), 187.5 mm2, mean 2, std 1, min 1, max 3, snr 2");
    // A uniform label has deviation 0, and mean divided by deviation is then reported as inf
    // rather than left out.
    EXPECT_EQ(lines[2], "2: 1000 pixels (1.52588%), 375 mm2, mean 2, std 0, min 2, max 2, snr inf");
    EXPECT_EQ(lines[3], "3: 20 pixels (0.0305176%), 7.5 mm2, mean 4, std 0, min 4, max 4, snr inf");

    capture.clear();
    std::vector<std::vector<double>> rows;
    labeling.statistics(labels->get(0), &rows);
    EXPECT_TRUE(capture.entries().empty()) << "with rows the log stays silent";
    ASSERT_EQ(rows.size(), 3u);
    // A row holds size, mean, deviation, minimum, maximum and mean over deviation, in that order;
    // pixel count and percentage go to the log alone.
    EXPECT_EQ(rows[0], (std::vector<double>{187.5, 2.0, 1.0, 1.0, 3.0, 2.0}));
}

TEST(LabelingAlgorithmTest, AnEntryWithoutPixelsKeepsItsNumberAndGetsAZeroRow) {
    auto image = Testing::makeImageSet(Float, {10, 10, 4});
    Statistics const present = eightPixels();
    // Label 0 is background and gets neither a row nor a number, although it has pixels here.
    // Label 3 has none but still takes number 1, so label 7 is number 2.
    LabelStatisticsMap const map = {{0, present}, {3, Statistics()}, {7, present}};

    std::vector<std::vector<double>> rows;
    LabelingAlgorithm::reportStatistics(map, *image->get(0), &rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], std::vector<double>(6, 0.0));
    double const voxel = 0.5 * 0.75 * 1.25;
    EXPECT_NEAR(rows[1][0], 8 * voxel, 1e-12) << "volumes report mm3 (the matrix is a rigid motion)";
    EXPECT_EQ(rows[1][5], 2.0);

    Log::ScopedCapture capture;
    LabelingAlgorithm::reportStatistics(map, *image->get(0), nullptr);
    std::vector<std::string> const lines = infoLines(capture);
    ASSERT_EQ(lines.size(), 2u);
    // The log leaves out the entry without pixels and does not count it in the summary, whereas
    // the rows keep it. 8 of 10 x 10 x 4 = 400 voxels are 2%.
    EXPECT_EQ(lines[0], "1 labels comprising 8 of 400 voxels (2%)");
    EXPECT_EQ(lines[1].rfind("2: 8 voxels (2%), 3.75 mm3, mean 3", 0), 0u) << lines[1];
}

TEST(LabelingAlgorithmTest, SizesAreInWorldUnitsWhateverThePoseScales) {
    // The frame's matrix maps world to image: a determinant d means d cubic millimetres of image
    // per cubic millimetre of world, so sizes are divided by |d|; a mirror changes no size.
    auto image = Testing::makeImageSet(Float, {10, 10, 4});
    LabelStatisticsMap const map = {{7, eightPixels()}};
    // 8 voxels of 0.46875 mm3 each make 3.75 mm3, the size under a rigid pose.
    double const voxels = 8 * 0.5 * 0.75 * 1.25;
    Eigen::Matrix4d const rigid = Testing::nonIdentityMatrix(2);
    struct Case {
        char const* what;
        Eigen::Vector3d scale;  ///< world to image, applied after the rigid pose
        double size;
    } const cases[] = {
        {"rigid", {1, 1, 1}, voxels},
        {"twice as long along x", {2, 1, 1}, voxels / 2},
        {"half as long along every axis", {0.5, 0.5, 0.5}, voxels * 8},
        {"mirrored", {-1, 1, 1}, voxels},
        {"mirrored and stretched", {1, -3, 1}, voxels / 3},
    };
    for (Case const& c : cases) {
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix.topLeftCorner<3, 3>() = c.scale.asDiagonal();
        // The rigid part has determinant 1, so the determinant of the product is the product of
        // the three scales: 0.5 along each axis gives 0.125 and 3.75 / 0.125 = 30, while 1, -3, 1
        // gives -3 and a size of 1.25.
        image->get(0)->setMatrix(matrix * rigid);
        std::vector<std::vector<double>> rows;
        LabelingAlgorithm::reportStatistics(map, *image->get(0), &rows);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0][0], c.size, 1e-9) << c.what;
    }
}

TEST(LabelingAlgorithmTest, StatisticsNeedAFittingLabelFrame) {
    auto image = Testing::makeImageSet(Float, {8, 6, 1});
    auto otherSize = Testing::makeImageSet(UnsignedByte, {8, 5, 1}, 1, Data::LABEL);
    auto notBytes = Testing::makeImageSet(UnsignedShort, {8, 6, 1}, 1, Data::LABEL);
    auto background = Testing::makeImageSet(UnsignedByte, {8, 6, 1}, 1, Data::LABEL);
    LabelingAlgorithm labeling(*image, nullptr);
    Log::ScopedCapture capture;
    std::vector<std::vector<double>> rows;
    labeling.statistics(nullptr, &rows);
    labeling.statistics(otherSize->get(0), &rows);
    labeling.statistics(notBytes->get(0), &rows);
    // The log is chosen as the target here; the capture spans all four calls, so it also shows
    // that the three refusals above log nothing.
    labeling.statistics(background->get(0), nullptr);
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(capture.entries().empty()) << "nothing but background: no output";
}
