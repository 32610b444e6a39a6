#pragma once

#include "host/core/util/ByteBuffer.h"

#include <optional>
#include <string>
#include <string_view>

namespace Kalvenor {
namespace Resource {

/// A named source of resources (shader texts and the like), looked up by name. A repository takes
/// itself out of the resource registry when it is destroyed.
class Repository {
public:
    Repository() = default;
    Repository(Repository const&) = delete;
    Repository& operator=(Repository const&) = delete;
    virtual ~Repository();

    virtual std::string name() const = 0;
    /// Whether a resource of exactly this name exists (it may still fail to load).
    virtual bool contains(std::string_view const& name) const = 0;
    /// The bytes of the resource, or empty when it is missing or cannot be produced.
    virtual std::optional<ByteBuffer> query(std::string_view const& name) const = 0;
};

}  // namespace Resource
}  // namespace Kalvenor
