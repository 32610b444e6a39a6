#pragma once

#include "host/gl/program/MultiAbstractInclude.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace Kalvenor::GL {

/// Base of objects that programs include under names (GPU masks): hands out named includes made
/// from the derived object's include definition and, when it is destroyed, cuts every include that
/// is still alive loose from it.
template <typename T>
class MultiIncludable {
public:
    MultiIncludable() = default;
    MultiIncludable(MultiIncludable const&) = delete;
    MultiIncludable& operator=(MultiIncludable const&) = delete;

    virtual ~MultiIncludable() {
        for (auto const& created : m_created)
            if (auto include = created.lock()) include->detach();
    }

    /// A new include under `name` (for example "mask"), tied to this object.
    std::shared_ptr<MultiAbstractInclude<T>> createMultiInclude(std::string const& name) const {
        auto include = std::make_shared<MultiAbstractInclude<T>>(static_cast<T const&>(*this), name);
        m_created.erase(std::remove_if(m_created.begin(), m_created.end(), [](auto const& w) { return w.expired(); }),
                        m_created.end());
        m_created.push_back(include);
        return include;
    }

private:
    mutable std::vector<std::weak_ptr<MultiAbstractInclude<T>>> m_created;
};

}  // namespace Kalvenor::GL
