/*
 * Fixes an include's text at construction, so that it outlives the owner, while dependencies are
 * asked of the owner at each call.
 */
#include "host/gl/program/MultiAbstractIncludeBase.h"

namespace Kalvenor::GL {

// m_source reads m_name, not the moved-from parameter, so m_name must stay declared before it.
MultiAbstractIncludeBase::MultiAbstractIncludeBase(std::string name, std::string defineName,
                                                   std::string const& definitionText)
    : m_name(std::move(name)), m_defineName(std::move(defineName)), m_source(instantiate(definitionText, m_name)) {}

std::vector<std::shared_ptr<AbstractInclude const>> MultiAbstractIncludeBase::dependentIncludes() const {
    return isValid() ? ownerDependencies() : std::vector<std::shared_ptr<AbstractInclude const>>{};
}

std::string MultiAbstractIncludeBase::instantiate(std::string const& text, std::string const& name) {
    static std::string const marker = "$NAME";
    std::string result;
    result.reserve(text.size());
    std::size_t from = 0;
    // The search resumes in `text` behind the marker, so a "$NAME" inside `name` is not expanded
    // again.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, from)) {
        result.append(text, from, at - from).append(name);
        from = at + marker.size();
    }
    return result.append(text, from, std::string::npos);
}

}  // namespace Kalvenor::GL
