/*
 * Tests the include mechanism of GlMask with a minimal mask that samples one 2D texture. The mask
 * provides shader text with a name placeholder, and createMultiInclude() turns it into an include
 * that a program can take in, fill with arguments and drop again. The tests follow that cycle on a
 * four-texel target, then check what an include does once its mask has been destroyed.
 */
#include "host/core/log/Log.h"
#include "host/data/image/TypedImage.h"
#include "host/gl/image/GlImage.h"
#include "host/gl/mask/GlMask.h"
#include "host/gl/program/ImageProgram.h"
#include "host/testing/GlTest.h"

using namespace Kalvenor;

namespace {

// A mask that admits the texels whose mask texture value is above one half.
class TextureMask : public GlMask {
public:
    // Uploads the mask into a texture of its own, from which the shader function later samples.
    explicit TextureMask(MemImage const& mask) : m_texture(mask) {}
    // The $NAME placeholder is replaced by the include's name, so "mask" yields mask_texture and
    // mask_isInside(). This lets several includes of one mask coexist in a program.
    std::string multiIncludeSource() const override {
        return "uniform sampler2D $NAME_texture;\n"
               "bool $NAME_isInside(vec3 texCoord) { return texture($NAME_texture, texCoord.xy).r > 0.5; }\n";
    }
    // The uniform name built here has to match the one declared in multiIncludeSource(), for
    // example "mask_texture".
    void setMultiIncludeArguments(GL::Program& program, std::string const& name) const override {
        program.setArgument(name + "_texture", m_texture);
    }

private:
    GlImage m_texture;
};

// Writes 1 where the "mask" include admits the texel, or everywhere without it.
constexpr char const* kMaskedSource = R"GLSL(
in vec3 v_texCoord;
out vec4 fragColor;
void main() {
#ifdef MASK_mask
    if (!mask_isInside(v_texCoord)) discard;
#endif
    fragColor = vec4(1.0);
}
)GLSL";

}  // namespace

using GlMaskTest = GlTest;

TEST_F(GlMaskTest, DefineNameCarriesTheIncludeName) {
    EXPECT_EQ(GlMask::multiIncludeDefine("mask"), "MASK_mask");
}

TEST_F(GlMaskTest, MaskIncludeRestrictsAProgramToTheMask) {
    // Only texels 1 and 2 are set; 255 samples as 1.0 and passes the 0.5 threshold. The outer two
    // rely on a new image starting at zero.
    TypedImage<unsigned char> maskImage(ImageDescriptor(UnsignedByte, 4, 1));
    maskImage.setValue(255, 1, 0);
    maskImage.setValue(255, 2, 0);
    TextureMask mask(maskImage);
    auto include = mask.createMultiInclude("mask");
    EXPECT_EQ(include->defineName(), "MASK_mask");
    EXPECT_NE(include->source().find("bool mask_isInside(vec3 texCoord)"), std::string::npos);
    EXPECT_TRUE(include->isValid());

    auto program = GL::ImageProgram::fromSource(kMaskedSource);
    ASSERT_NE(program, nullptr);
    ASSERT_TRUE(program->addAbstractIncludeDefinition(include, 1));
    GlImage target(ImageDescriptor(UnsignedByte, 4, 1));
    ASSERT_TRUE(program->enable());
    // Arguments are set after enable() and before compute(), since the shader samples the mask
    // texture while it runs.
    include->setIncludeArguments(*program);
    ASSERT_TRUE(program->compute(target));
    program->unbindImages(true);
    program->disable();
    auto masked = target.download();
    EXPECT_EQ(masked->element(0), 0.0);
    EXPECT_EQ(masked->element(1), 255.0);
    EXPECT_EQ(masked->element(2), 255.0);
    EXPECT_EQ(masked->element(3), 0.0);

    // Without the include MASK_mask is no longer defined, so the #ifdef removes the test and the
    // next run fills the whole target. Element 0 changes from 0 to 255.
    ASSERT_TRUE(program->removeAbstractIncludeDefinition(GlMask::multiIncludeDefine("mask"), 1));
    program->enable();
    ASSERT_TRUE(program->compute(target));
    program->disable();
    EXPECT_EQ(target.download()->element(0), 255.0);
}

TEST_F(GlMaskTest, IncludeOutlivingItsMaskOnlyLogsWhenArgumentsAreSet) {
    TypedImage<unsigned char> maskImage(ImageDescriptor(UnsignedByte, 2, 1));
    auto mask = std::make_unique<TextureMask>(maskImage);
    auto include = mask->createMultiInclude("mask");
    // A second include under another name shows that all includes of a mask become invalid with
    // it, not just the first.
    auto second = mask->createMultiInclude("other");
    mask.reset();
    EXPECT_FALSE(include->isValid());
    EXPECT_FALSE(second->isValid());
    EXPECT_TRUE(include->dependentIncludes().empty());

    auto program = GL::ImageProgram::fromSource(kMaskedSource);
    ASSERT_TRUE(program->addAbstractIncludeDefinition(include));  // its text still compiles
    int const previousLevel = Log::globalLevel();
    Log::setGlobalLevel(Log::Trace);
    Log::ScopedCapture capture;
    program->enable();
    include->setIncludeArguments(*program);
    program->disable();
    Log::setGlobalLevel(previousLevel);
    auto entries = capture.entries();
    // Exactly one entry: neither compiling the include's text nor enabling the program may log
    // anything here.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, 1);
    EXPECT_EQ(entries[0].category, "GL.MultiAbstractInclude");
    EXPECT_EQ(entries[0].text, "Called setIncludeArguments() on an invalid include.");
}
