/*
 * Names shader parameters within one pass: the tag map lets equal keys share a name, and the
 * counters number new ones.
 */
#include "host/exprgl/Naming.h"

namespace Kalvenor::ImageMath::internal {

void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix) {
    TagMap tags;
    TagCounters counters;
    root.tagAndAssignNames(tags, counters, prefix);
}

bool registerName(TagMap& tags, TagCounters& counters, TaggingIndex const& key, std::type_index numbering,
                  std::string const& prefix, std::string const& stem, std::string& name) {
    if (auto found = tags.find(key); found != tags.end()) {
        name = *static_cast<std::string const*>(found->second);
        return false;
    }
    int& counter = counters[numbering];
    int const number = counter;
    counter = number + 1;
    name = prefix + stem + std::to_string(number);
    // Stores the address, not a copy, so the caller's string must stay in place and unchanged
    // while the map is used.
    tags[key] = &name;
    return true;
}

std::string prefixedUniformName(std::string const& name, std::string const& namedPrefix, std::string const& prefix) {
    if (namedPrefix.empty()) return prefix + name;
    // With `namedPrefix` "l_" and `prefix` "r_", "l_x0" becomes "r_x0"; a name without "l_" in
    // front is returned as it is.
    if (name.compare(0, namedPrefix.size(), namedPrefix) == 0) return prefix + name.substr(namedPrefix.size());
    return name;
}

}  // namespace Kalvenor::ImageMath::internal
