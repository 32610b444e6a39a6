#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace Kalvenor {

/// One enciphered resource as the build stores it in the library: the random nonce, then the
/// ciphertext with its tag. The bytes are constant data of the library and outlive every user.
struct StoredResource {
    char const* name = nullptr;
    unsigned char const* data = nullptr;
    std::size_t size = 0;
};

/// The shader sources that the build enciphered, in resource-index order (generated source).
std::vector<StoredResource> storedResources();

/// The key the build enciphered them with, from the cache setting KALVENOR_SHADER_KEY
/// (generated source). It only obscures the text.
std::array<unsigned char, 32> storedResourceKey();

}  // namespace Kalvenor
