#pragma once

#include <cstdint>

namespace Kalvenor::Geometry {

/// A number never handed out before in this process (thread-safe). Meshes and point sets take a
/// new one at every change, so a drawable that remembers (object, revision) knows when to upload
/// again, even when a new object reuses the address of a deleted one.
std::uint64_t nextRevision();

}  // namespace Kalvenor::Geometry
