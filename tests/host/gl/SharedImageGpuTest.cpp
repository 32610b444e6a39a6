/*
 * Checks how a SharedImage keeps its processor copy and its GPU copy in step. Whoever changes one
 * copy marks it with setDirtyMem or setDirtyGl, and the next request for the other copy, through
 * gl or mem, transfers the data. The tests change either side, replace the image by one of another
 * shape, and compare what comes back. Two more tests cover threads: which one counts as the GPU
 * thread, and how a texture released elsewhere is freed.
 */
#include "host/data/image/SharedImage.h"
#include "host/gl/context/Context.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/image/GlImageGpuBackend.h"
#include "host/gl/program/ImageProgram.h"
#include "host/testing/GlTest.h"
#include "host/testing/ImageFixtures.h"

#include <QOpenGLFunctions_3_3_Core>

#include <thread>

using namespace Kalvenor;
using Testing::patternImage;
using Testing::sameElements;

namespace {

// The image hands out a general GPU copy; the cast gives null when there is none or it is of
// another kind, so callers check the result.
std::shared_ptr<GlImage> glOf(SharedImage& image) {
    return std::dynamic_pointer_cast<GlImage>(image.gl());
}

// Adds one (on the normalised scale of 8-bit textures) to every texel of a frame's GPU copy.
void incrementOnGpu(GlImage& image) {
    auto program = GL::ImageProgram::fromSource(R"GLSL(
in vec3 v_texCoord;
uniform sampler2D u_input;
out vec4 fragColor;
void main() { fragColor = texture(u_input, v_texCoord.xy) + vec4(1.0 / 255.0); }
)GLSL");
    ASSERT_NE(program, nullptr);
    // A shader must not sample the texture it is drawing into, so the result goes to a second one.
    GlImage scratch(image.descriptor());
    program->enable();
    program->setArgument("u_input", image);
    ASSERT_TRUE(program->compute(scratch));
    // Releases the input from its texture unit before the swap changes which texture the image
    // holds.
    program->unbindImages(true);
    program->disable();
    ASSERT_TRUE(image.swapTexID(scratch));
}

}  // namespace

using SharedImageGpuTest = GlTest;

TEST_F(SharedImageGpuTest, BackendIsInstalledWithTheContextAndOwnsOnlyTheGuiThread) {
    ImageGpuBackend* backend = ImageGpuBackend::instance();
    ASSERT_NE(backend, nullptr);
    EXPECT_NE(dynamic_cast<GlImageGpuBackend*>(backend), nullptr);
    EXPECT_TRUE(backend->isGpuThread());
    // Starts as true so that the false expected below can only have been written by the worker;
    // join makes that write visible here.
    bool workerIsGpuThread = true;
    std::thread([&] { workerIsGpuThread = backend->isGpuThread(); }).join();
    EXPECT_FALSE(workerIsGpuThread);
}

TEST_F(SharedImageGpuTest, GpuCopyHoldsTheProcessorValuesForEveryType) {
    for (int type : kPixelTypes) {
        ImageDescriptor descriptor(type, 3, 2, 2, 2);
        SharedImage image(patternImage(descriptor));
        std::shared_ptr<GlImage> gpu = glOf(image);
        ASSERT_NE(gpu, nullptr) << pixelTypeName(type);
        EXPECT_EQ(gpu->descriptor(), descriptor);
        auto downloaded = gpu->download();
        EXPECT_TRUE(sameElements(*patternImage(descriptor), *downloaded)) << pixelTypeName(type);
        // Marking the GPU copy newer downloads it again at the next mem(); values stay.
        image.setDirtyGl();
        // Fetching the processor copy performs the pending download and clears the mark, which the
        // next line checks.
        ASSERT_NE(image.mem(), nullptr);
        EXPECT_FALSE(image.isGlNewer());
        EXPECT_TRUE(sameElements(*patternImage(descriptor), *image.mem())) << pixelTypeName(type);
    }
}

TEST_F(SharedImageGpuTest, ChangesTravelBothWaysThroughTheDirtyFlags) {
    ImageDescriptor descriptor(UnsignedByte, 4, 3);
    auto initial = std::make_unique<TypedImage<unsigned char>>(descriptor);
    initial->fill(10);
    SharedImage image(std::unique_ptr<MemImage>(std::move(initial)));
    std::shared_ptr<GlImage> gpu = glOf(image);
    ASSERT_NE(gpu, nullptr);

    // Each texel goes from 10/255 to 11/255, so the bytes read back must be 11. The mark that
    // follows is what tells the image that its processor copy is stale.
    incrementOnGpu(*gpu);
    image.setDirtyGl();
    auto* mem = static_cast<TypedImage<unsigned char>*>(image.mem());
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(mem->value(0, 0), 11);
    EXPECT_EQ(mem->value(3, 2), 11);

    mem->setValue(100, 2, 1);
    image.setDirtyMem();
    std::shared_ptr<GlImage> refreshed = glOf(image);
    ASSERT_NE(refreshed, nullptr);
    auto downloaded = refreshed->download();
    // Texel (2, 1) in rows of four is element 1 * 4 + 2 = 6. Element 0 still being 11 shows that
    // the earlier GPU change survived the round trip.
    EXPECT_EQ(downloaded->element(1 * 4 + 2), 100.0);
    EXPECT_EQ(downloaded->element(0), 11.0);
}

TEST_F(SharedImageGpuTest, UploadTakesOverANewShape) {
    SharedImage image(patternImage(ImageDescriptor(UnsignedByte, 2, 2)));
    // Forces a 2 by 2 GPU copy to exist first, so the update has to replace a texture of the wrong
    // type and size.
    ASSERT_NE(glOf(image), nullptr);
    ImageDescriptor larger(Float, 5, 4, 3, 1);
    image.update(*patternImage(larger));
    std::shared_ptr<GlImage> gpu = glOf(image);
    ASSERT_NE(gpu, nullptr);
    EXPECT_EQ(gpu->descriptor(), larger);
    EXPECT_TRUE(gpu->is3D());
    EXPECT_TRUE(sameElements(*patternImage(larger), *gpu->download()));
}

TEST_F(SharedImageGpuTest, ImagesReleasedOnAWorkerThreadFreeTheirTextureOnTheGuiThread) {
    auto gpu = std::make_shared<GlImage>(ImageDescriptor(UnsignedByte, 2, 2));
    // Noted before the move below leaves gpu empty.
    unsigned const name = gpu->id();
    ASSERT_NE(name, 0u);
    // The worker holds the last reference, so the destructor runs on a thread without the GL
    // context. The lambda is mutable because reset changes its captured pointer.
    std::thread([released = std::move(gpu)]() mutable { released.reset(); }).join();
    // Deletes, on the thread that owns the context, what the worker could only queue.
    GL::Context::deleteQueuedTextures();
    EXPECT_FALSE(GL::Context::functions()->glIsTexture(name));
}
