/*
 * Tests how a frame keeps a processor copy and a GPU copy of one image in step. A fake backend
 * stands in for the graphics side, holds the GPU values as doubles and counts creations, uploads
 * and downloads. A typical test changes one copy, marks it with setDirtyMem or setDirtyGl, asks
 * for the other copy and checks that a transfer ran only when needed. Further tests cover refused
 * images, coordinates, change signals, updates, cloning and spacing.
 */
#include "host/data/image/SharedImage.h"

#include "host/core/log/Log.h"
#include "host/testing/ImageFixtures.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Kalvenor;
using Testing::rampFrame;

namespace {

/// GPU copy of the fake backend: the values as doubles.
class FakeGpuImage : public GpuImageHandle {
public:
    explicit FakeGpuImage(MemImage const& source) : GpuImageHandle(source.descriptor()) { copyFrom(source); }
    void copyFrom(MemImage const& source) {
        m_descriptor = source.descriptor();
        values.resize(source.elementCount());
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = source.element(i);
    }
    // A double holds each value of the pixel types used here exactly, so a trip through this copy
    // loses nothing.
    std::vector<double> values;
};

/// Records calls; can pretend to be called off the GPU thread and can simulate a worker that marks the
/// processor copy dirty while an upload runs.
class FakeBackend : public ImageGpuBackend {
public:
    // The fake is installed for as long as this object lives. Tests declare it before their
    // frames, so the frames are destroyed while it is still installed.
    FakeBackend() { setInstance(this); }
    ~FakeBackend() override { setInstance(nullptr); }

    bool isGpuThread() const override { return gpuThread; }
    std::shared_ptr<GpuImageHandle> createFrom(MemImage const& source) override {
        ++creates;
        return std::make_shared<FakeGpuImage>(source);
    }
    bool upload(MemImage const& source, GpuImageHandle& target) override {
        ++uploads;
        // The cast holds because each GPU handle in these tests is a FakeGpuImage, made by
        // createFrom or directly by a test.
        static_cast<FakeGpuImage&>(target).copyFrom(source);
        // The hook runs after the values are copied but before the upload returns, so a change
        // marked here is newer than what was uploaded.
        if (duringUpload) duringUpload();
        return true;
    }
    bool download(GpuImageHandle const& source, MemImage& target) override {
        ++downloads;
        auto const& gpu = static_cast<FakeGpuImage const&>(source);
        for (std::size_t i = 0; i < gpu.values.size(); ++i) target.setElement(i, gpu.values[i]);
        return true;
    }

    bool gpuThread = true;
    int creates = 0, uploads = 0, downloads = 0;
    std::function<void()> duringUpload;
};

FakeGpuImage& fake(std::shared_ptr<GpuImageHandle> const& handle) { return static_cast<FakeGpuImage&>(*handle); }

/// A float frame whose GPU copy is newer and holds 42.5 at element 2 (the processor copy holds 2).
std::shared_ptr<SharedImage> frameWithNewerGpuCopy() {
    auto frame = rampFrame<float>(4, 3);
    // gl() has to come first, as it creates the GPU copy that is written to. setDirtyGl then tells
    // the frame that this copy is ahead; the processor copy still holds 2.
    fake(frame->gl()).values[2] = 42.5;
    frame->setDirtyGl();
    return frame;
}

}  // namespace

TEST(SharedImage, WithoutBackendThereIsNoGpuCopy) {
    auto frame = rampFrame<unsigned char>(4, 3);
    EXPECT_TRUE(frame->hasMem());
    EXPECT_EQ(frame->gl(), nullptr);
    EXPECT_FALSE(frame->hasGl());
    // Asking for GPU synchronisation fails without a GPU copy, yet sync() succeeds, since a single
    // copy has nothing to be out of step with.
    EXPECT_FALSE(frame->syncGl());
    EXPECT_TRUE(frame->sync());
}

TEST(SharedImage, GpuCopyIsCreatedThenRefreshedOnlyWhenTheProcessorCopyIsNewer) {
    FakeBackend backend;
    auto frame = rampFrame<short>(4, 3);
    auto gl = frame->gl();
    ASSERT_TRUE(gl);
    EXPECT_EQ(backend.creates, 1);
    EXPECT_EQ(fake(gl).values[5], 5.0);
    // Both copies agree, so a second request transfers nothing; the first one counted as a
    // creation, not an upload.
    frame->gl();
    EXPECT_EQ(backend.uploads, 0);

    frame->mem()->setElement(5, -9);
    // Marks the processor copy as newer. The next gl() uploads once and clears that state, so the
    // gl() after it adds no upload.
    frame->setDirtyMem();
    EXPECT_TRUE(frame->isMemNewer());
    EXPECT_EQ(fake(frame->gl()).values[5], -9.0);
    EXPECT_EQ(backend.uploads, 1);
    EXPECT_FALSE(frame->isMemNewer());
    frame->gl();
    EXPECT_EQ(backend.uploads, 1);
}

TEST(SharedImage, ProcessorCopyIsDownloadedWhenTheGpuCopyIsNewer) {
    FakeBackend backend;
    auto frame = frameWithNewerGpuCopy();
    EXPECT_EQ(frame->mem()->element(2), 42.5);
    EXPECT_EQ(backend.downloads, 1);
    EXPECT_FALSE(frame->isGlNewer());
    frame->mem();
    EXPECT_EQ(backend.downloads, 1);
}

TEST(SharedImage, OffTheGpuThreadTheOlderCopyIsReturnedWithAnError) {
    FakeBackend backend;
    auto frame = frameWithNewerGpuCopy();
    backend.gpuThread = false;
    Log::ScopedCapture capture;
    // On the wrong thread mem() still returns a usable image, but with the old value 2 instead of
    // 42.5.
    EXPECT_EQ(frame->mem()->element(2), 2.0);
    EXPECT_FALSE(frame->sync());
    // The failed attempt must leave the GPU copy marked as newer; otherwise the later sync() on
    // the GPU thread would skip the download and 42.5 would be lost.
    EXPECT_TRUE(frame->isGlNewer());
    EXPECT_GE(capture.count("cannot be downloaded on this thread", Log::Error), 1);
    backend.gpuThread = true;
    EXPECT_TRUE(frame->sync());
    EXPECT_EQ(frame->mem()->element(2), 42.5);
}

TEST(SharedImage, ChangeMarkedDuringAnUploadIsNotLost) {
    FakeBackend backend;
    auto frame = rampFrame<int>(4, 3);
    frame->gl();
    frame->setDirtyMem();
    // Joining inside the hook makes sure the mark lands during the upload. It also means that the
    // frame must not hold, while uploading, a lock that setDirtyMem needs, or the test would hang.
    backend.duringUpload = [&] { std::thread([&] { frame->setDirtyMem(); }).join(); };
    frame->gl();
    // Finishing an upload may clear only the changes that were known when it started. This mark
    // came later, so it stays and causes the second upload.
    EXPECT_TRUE(frame->isMemNewer());
    backend.duringUpload = nullptr;
    frame->gl();
    EXPECT_FALSE(frame->isMemNewer());
    EXPECT_EQ(backend.uploads, 2);
}

TEST(SharedImage, GpuOnlyFrameGetsAProcessorCopyOnFirstUse) {
    FakeBackend backend;
    auto source = Testing::rampImage<unsigned short>(3, 2, 2, 2);
    // The frame starts from a GPU image alone; mem() then has to create a processor image of the
    // right type and fill it by download.
    auto frame = std::make_shared<SharedImage>(std::shared_ptr<Image>(std::make_shared<FakeGpuImage>(*source)));
    EXPECT_FALSE(frame->hasMem());
    EXPECT_EQ(frame->img()->descriptor(), source->descriptor());
    MemImage* mem = frame->mem();
    ASSERT_TRUE(mem);
    EXPECT_EQ(mem->typeId(), UnsignedShort);
    // 3 * 2 pixels, 2 slices and 2 channels make 24 elements, so index 23 is the last one and
    // shows that the download was complete.
    EXPECT_EQ(mem->element(23), 23.0);
}

TEST(SharedImage, RefusedImagesGiveAnEmptyFrameAndALogLine) {
    Log::ScopedCapture capture;
    SharedImage fromNull(std::shared_ptr<Image>{});
    // No processor image is made for this packed type, so the frame ends up empty just like the
    // one built from null, without an exception.
    SharedImage fromBadDescriptor(ImageDescriptor(FourBytes, 2, 2, 1));
    EXPECT_EQ(fromNull.descriptor().pixelCount(), 0u);
    EXPECT_EQ(fromBadDescriptor.descriptor().pixelCount(), 0u);
    EXPECT_EQ(capture.count("Frame without an image", Log::Error), 2);
}

TEST(SharedImage, PixelWorldAndTextureCoordinatesAgree) {
    auto frame = rampFrame<unsigned char>(8, 4, 5);
    Eigen::Vector3d const pixel(2.0, 3.0, 1.0);
    Eigen::Vector3d const world = frame->pixelToWorld(pixel);
    // pixelToWorld = matrixToWorld * centred image coordinates.
    Eigen::Vector3d const centred = frame->descriptor().pixelToImage(pixel);
    EXPECT_TRUE(world.isApprox((Testing::nonIdentityMatrix().inverse() * centred.homogeneous()).head<3>()));
    EXPECT_TRUE(frame->worldToPixel(world).isApprox(pixel));

    Eigen::Vector4d const texture = frame->worldToTextureMatrix() * world.homogeneous();
    // A texture coordinate is (pixel + 0.5) / size, which puts pixel centres half a step in: pixel
    // 2 of 8 gives 2.5 / 8 = 0.3125.
    EXPECT_TRUE(texture.head<3>().isApprox(Eigen::Vector3d(2.5 / 8, 3.5 / 4, 1.5 / 5)));
    EXPECT_TRUE((frame->textureToWorldMatrix() * texture).head<3>().isApprox(world));
    Eigen::Vector4d const fromImage = frame->imageToTextureMatrix() * centred.homogeneous();
    EXPECT_TRUE(fromImage.isApprox(texture));
    EXPECT_TRUE(frame->matrixToWorld().isApprox(Testing::nonIdentityMatrix().inverse()));
}

TEST(SharedImage, NotifyChangedMarksAndEmits) {
    auto frame = rampFrame<unsigned char>(2, 2);
    SharedImage const* emitted = nullptr;
    frame->changedSignal.connect(nullptr, [&](SharedImage const* image) { emitted = image; });
    frame->notifyChanged();
    EXPECT_EQ(emitted, frame.get());
    // The notification also counts as a change to the processor copy, even though this frame has
    // no GPU copy.
    EXPECT_TRUE(frame->isMemNewer());
}

TEST(SharedImage, UpdateCopiesValuesOrTakesANewShape) {
    auto frame = rampFrame<double>(3, 2);
    MemImage* before = frame->mem();
    // The last argument scales the ramp here, so element 4 holds 4 * 2 = 8.
    auto same = Testing::rampImage<double>(3, 2, 1, 1, 2.0);
    frame->update(*same);
    // With an unchanged shape the values are copied into the existing image, so pointers taken
    // earlier stay valid.
    EXPECT_EQ(frame->mem(), before);
    EXPECT_EQ(frame->mem()->element(4), 8.0);
    EXPECT_TRUE(frame->isMemNewer());
    // A different shape replaces the descriptor too: 5 * 2 gives ten elements, the last being
    // index 9. The test does not expect the old pointer to survive this.
    auto bigger = Testing::rampImage<double>(5, 2);
    frame->update(*bigger);
    EXPECT_EQ(frame->descriptor().width, 5);
    EXPECT_EQ(frame->mem()->element(9), 9.0);
}

TEST(SharedImage, CloneIsDeepAndKeepsTheMatrix) {
    auto frame = rampFrame<char>(3, 2);
    auto copy = frame->clone();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->matrix().isApprox(frame->matrix()));
    copy->mem()->setElement(0, 99);
    EXPECT_EQ(frame->mem()->element(0), 0.0);
    EXPECT_FALSE(copy->hasGl());
}

TEST(SharedImage, SetSpacingReachesBothCopies) {
    FakeBackend backend;
    auto frame = rampFrame<float>(3, 2);
    auto gl = frame->gl();
    frame->setSpacing(Eigen::Vector3d(1.5, 2.5, 3.5), false);
    EXPECT_EQ(frame->descriptor().spacing, Eigen::Vector3d(1.5, 2.5, 3.5));
    EXPECT_FALSE(frame->descriptor().isMetric);
    // The handle was fetched before the change, so the new spacing must reach the existing GPU
    // copy without another gl() call.
    EXPECT_EQ(gl->spacing(), Eigen::Vector3d(1.5, 2.5, 3.5));
    frame->setSpacing(Eigen::Vector3d(1, 1, 1));
    EXPECT_FALSE(frame->descriptor().isMetric);
}

TEST(SharedImage, SetDirtyMemIsSafeFromManyThreads) {
    FakeBackend backend;
    auto frame = rampFrame<float>(3, 2);
    frame->gl();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) frame->setDirtyMem();
        });
    // All marks are in before gl() runs, so none can arrive during the upload, and one call brings
    // the copies back in step however the 8000 marks interleaved.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(frame->isMemNewer());
    frame->gl();
    EXPECT_FALSE(frame->isMemNewer());
}
