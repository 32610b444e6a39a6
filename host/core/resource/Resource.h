#pragma once

#include "host/core/resource/Repository.h"

#include <optional>
#include <string_view>
#include <vector>

namespace Kalvenor {
namespace Resource {

/// Adds a repository to the process-wide registry (not owning; adding twice keeps one entry). A
/// second repository of a name already registered is added with a warning: "Repo/..." paths keep
/// reaching the first.
void addRepository(Repository const* repository);
/// Removes it; nothing happens when it is not registered.
void removeRepository(Repository const* repository);
/// The registered repositories in registration order.
std::vector<Repository const*> repositories();

/// Loads a resource by path. "Repo/name" asks the repository named "Repo" for "name"; a path whose first
/// component names no registered repository (or that has none) asks every repository in registration
/// order for the whole path and takes the first that contains it. Empty, with a warning, when none has it.
std::optional<ByteBuffer> load(std::string_view path);

}  // namespace Resource
}  // namespace Kalvenor
