/*
 * Exercises the process-wide repository registry behind Resource, using repositories that serve
 * literal texts from memory. A path with a repository name in front is answered by that repository
 * alone, while a bare name goes to the first repository, in order of registration, that contains
 * it. The registry outlives a single test, so each test leaves it empty at its end; the expected
 * sizes rely on that.
 */
#include "host/core/log/Log.h"
#include "host/core/resource/Resource.h"

#include <gtest/gtest.h>

#include <map>

using namespace Kalvenor;

namespace {

/// A repository serving fixed texts.
class TextRepository : public Resource::Repository {
public:
    TextRepository(std::string name, std::map<std::string, std::string> texts)
        : m_name(std::move(name)), m_texts(std::move(texts)) {}
    std::string name() const override { return m_name; }
    bool contains(std::string_view const& name) const override {
        return m_texts.count(std::string(name)) > 0;
    }
    std::optional<ByteBuffer> query(std::string_view const& name) const override {
        auto it = m_texts.find(std::string(name));
        // An unknown name gives an empty optional, not an empty buffer, so that a missing resource
        // stays distinct from an empty text.
        if (it == m_texts.end()) return std::nullopt;
        return ByteBufferView(it->second).copy();
    }

private:
    std::string m_name;
    std::map<std::string, std::string> m_texts;
};

// Makes a load result comparable with a literal. The marker for a missing resource equals none of
// the served texts, so absence cannot pass for content.
std::string text(std::optional<ByteBuffer> const& bytes) {
    return bytes ? std::string(bytes->view().asStringView()) : std::string("<none>");
}

}  // namespace

TEST(Resource, ResolvesByRepositoryNameOrByFirstContainingRepository) {
    TextRepository seg("KalvenorSeg", {{"LabelPainter.frag", "seg painter"}, {"Shared.frag", "seg shared"}});
    // Held by pointer so that the test can destroy it midway while `seg` stays registered.
    auto gl = std::make_unique<TextRepository>(
        "KalvenorGL", std::map<std::string, std::string>{{"FixedFunctionPipeline.vert", "gl vert"},
                                                         {"Shared.frag", "gl shared"}});
    Resource::addRepository(&seg);
    Resource::addRepository(gl.get());
    Resource::addRepository(&seg);  // once only
    EXPECT_EQ(Resource::repositories().size(), 2u);

    struct Case {
        char const* path;
        char const* expected;
    };
    // Both repositories hold Shared.frag: the bare name finds the one registered first, the prefix
    // reaches the other. A prefix also rules out any fallback, so
    // KalvenorSeg/FixedFunctionPipeline.vert is missing although KalvenorGL has that file.
    for (Case const& c :
         {Case{"KalvenorSeg/LabelPainter.frag", "seg painter"},
          Case{"KalvenorGL/FixedFunctionPipeline.vert", "gl vert"},
          Case{"KalvenorGL/Shared.frag", "gl shared"}, Case{"Shared.frag", "seg shared"},
          Case{"FixedFunctionPipeline.vert", "gl vert"},
          Case{"KalvenorSeg/FixedFunctionPipeline.vert", "<none>"}, Case{"Missing.frag", "<none>"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(text(Resource::load(c.path)), c.expected);
    }
    {
        Log::ScopedCapture capture;
        Resource::load("Missing.frag");
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].category, "Core.Resource.Repository");
        EXPECT_EQ(capture.entries()[0].level, Log::Warning);
    }
    gl.reset();  // a destroyed repository leaves the registry
    EXPECT_EQ(Resource::repositories().size(), 1u);
    EXPECT_EQ(text(Resource::load("FixedFunctionPipeline.vert")), "<none>");
    Resource::removeRepository(&seg);
    // Removing a repository that is no longer registered has no effect.
    Resource::removeRepository(&seg);
    EXPECT_TRUE(Resource::repositories().empty());
}

TEST(Resource, ASecondRepositoryOfTheSameNameIsAddedWithAWarning) {
    TextRepository first("Shaders", {{"A.frag", "first"}});
    TextRepository second("Shaders", {{"A.frag", "second"}});
    Resource::addRepository(&first);
    Log::ScopedCapture capture;
    Resource::addRepository(&second);
    EXPECT_EQ(capture.count("A repository named Shaders is already registered", Log::Warning), 1);
    // The earlier registration wins a shared name. The later one answers as soon as the first is
    // gone, so the warning did not reject it.
    EXPECT_EQ(text(Resource::load("Shaders/A.frag")), "first");
    Resource::removeRepository(&first);
    EXPECT_EQ(text(Resource::load("Shaders/A.frag")), "second");
    Resource::removeRepository(&second);
}
