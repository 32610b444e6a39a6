#pragma once

#include "host/core/util/ByteBuffer.h"

#include <array>
#include <cstdint>
#include <optional>

namespace Kalvenor {
namespace Cryptography {

/// Authenticated encryption of byte blocks (XChaCha20-Poly1305). A block is the 24-byte random nonce
/// followed by the ciphertext and its 16-byte tag.
namespace MonoCypher {

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t nonceSize = 24;
inline constexpr std::size_t tagSize = 16;

/// Enciphers `plain` under `key` with a fresh random nonce.
ByteBuffer encrypt(ByteBufferView plain, Key const& key);

/// Deciphers a block made by `encrypt`; empty when the block is too short, was altered, or the key is
/// wrong.
std::optional<ByteBuffer> decrypt(ByteBufferView const& block, Key const& key);

}  // namespace MonoCypher
}  // namespace Cryptography
}  // namespace Kalvenor
