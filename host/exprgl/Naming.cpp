#include "host/exprgl/Naming.h"

#include "host/exprgl/GlExprInterface.h"

namespace Kalvenor::ImageMath::internal {

void tagAndAssignNamesHelper(GlExprInterface const& root, std::string const& prefix) {
    TagMap tags;
    TagCounters counters;
    root.tagAndAssignNames(tags, counters, prefix);
}

std::string prefixedUniformName(std::string const& name, std::string const& namedPrefix, std::string const& prefix) {
    if (namedPrefix.empty()) return prefix + name;
    if (name.compare(0, namedPrefix.size(), namedPrefix) == 0) return prefix + name.substr(namedPrefix.size());
    return name;
}

}  // namespace Kalvenor::ImageMath::internal
