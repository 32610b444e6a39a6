// Feeds arbitrary bytes to the Properties text reader. Whatever it accepts must be written back as a
// text that reads into the same tree: saving, loading and saving again gives the same text.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "host/core/properties/PropertiesIO.h"
#include "host/fuzz/FuzzSupport.h"

using namespace Kalvenor;
using Fuzz::check;

namespace {

int depthOf(Properties const& properties) {
    int deepest = 0;
    for (Properties const* block : properties.subProperties()) deepest = std::max(deepest, depthOf(*block));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    Fuzz::quietLog();

    std::string const text(reinterpret_cast<char const*>(data), size);
    std::unique_ptr<Properties> loaded = PropertiesIO::loadFromString(text);
    if (!loaded) return 0;
    check(depthOf(*loaded) <= PropertiesIO::maxDepth);

    std::string const saved = PropertiesIO::saveToString(*loaded);
    check(!saved.empty());
    std::unique_ptr<Properties> again = PropertiesIO::loadFromString(saved);
    check(again != nullptr);
    // Texts rather than trees are compared, since a NaN value never equals itself.
    check(PropertiesIO::saveToString(*again) == saved);
    return 0;
}
