#pragma once

namespace Kalvenor {
namespace Utils {

/// Base of classes whose objects must be neither copied nor moved.
class NotCopyable {
protected:
    NotCopyable() = default;
    ~NotCopyable() = default;

public:
    NotCopyable(NotCopyable const&) = delete;
    NotCopyable& operator=(NotCopyable const&) = delete;
};

}  // namespace Utils
}  // namespace Kalvenor
