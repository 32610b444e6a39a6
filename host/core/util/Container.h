#pragma once

#include <algorithm>
#include <iterator>
#include <type_traits>
#include <unordered_set>
#include <vector>

namespace Kalvenor {
namespace Container {

/// Removes every element equal to `value` (for example every null pointer), keeping the order of the
/// others; returns how many were removed.
template <typename T, typename V>
long erase(std::vector<T>& vector, V const& value) {
    auto const kept = std::remove(vector.begin(), vector.end(), value);
    long const removed = static_cast<long>(std::distance(kept, vector.end()));
    vector.erase(kept, vector.end());
    return removed;
}

/// The results of `fn` applied to every element, in order.
template <typename Range, typename Fn>
auto transformed(Range const& range, Fn fn) {
    std::vector<std::decay_t<decltype(fn(*std::begin(range)))>> result;
    for (auto const& element : range) result.push_back(fn(element));
    return result;
}

/// Function object converting a pointer to `U` (a pointer type): a checked downcast for polymorphic
/// classes (null when the object is of another type), an implicit conversion otherwise.
template <typename U>
struct Casted {
    template <typename T>
    U operator()(T* pointer) const {
        if constexpr (std::is_convertible_v<T*, U>)
            return pointer;
        else
            return dynamic_cast<U>(pointer);
    }
};
template <typename U>
inline constexpr Casted<U> casted{};

/// Distinct elements in the order they were added, with membership tests in constant time: for the
/// object lists of views, which are checked on every add and every input event and may hold many
/// thousands of objects.
template <typename T>
class OrderedSet {
public:
    /// Appends `value` unless it is present; false when it was.
    bool add(T const& value) {
        if (!m_index.insert(value).second) return false;
        m_items.push_back(value);
        return true;
    }
    /// Removes `value`, keeping the order of the others; false when it was absent.
    bool remove(T const& value) {
        if (m_index.erase(value) == 0) return false;
        m_items.erase(std::find(m_items.begin(), m_items.end(), value));
        return true;
    }
    bool contains(T const& value) const { return m_index.count(value) > 0; }
    std::vector<T> const& items() const { return m_items; }

private:
    std::vector<T> m_items;
    std::unordered_set<T> m_index;
};

}  // namespace Container
}  // namespace Kalvenor
