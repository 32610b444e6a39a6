#pragma once

#include <memory>

#include "host/data/component/DataComponentList.h"

namespace Kalvenor {

/// Access to a component of exact type `T` of a data object of type `Owner`, made on first use: the
/// first component of that type in the owner's list, or else a new default-constructed one added to
/// the list (`DataComponentList::add`, which hands it the owner as parent). Asking therefore changes
/// the owner's components when it had none; call it on the owner's thread.
template <typename T, typename Owner>
class LazyInstantiatedDataComponent {
public:
    static T& get(Owner& owner) {
        DataComponentList& components = owner.components();
        if (T* existing = components.template get<T>()) return *existing;
        return *components.add(std::make_unique<T>());
    }
};

}  // namespace Kalvenor
