/*
 * Encrypts a buffer with libsodium's XChaCha20-Poly1305 and opens it again with the same key. A
 * block holds the nonce, then the ciphertext with its tag; encrypt draws a new random nonce for
 * each block and decrypt reads it from the front, so the caller keeps only the key.
 */
#include "host/core/crypto/MonoCypher.h"

#include <sodium.h>

#include <stdexcept>

namespace Kalvenor {
namespace Cryptography {
namespace MonoCypher {

static_assert(nonceSize == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(tagSize == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(std::tuple_size_v<Key> == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);

namespace {

void ensureInitialised() {
    // sodium_init is idempotent and thread-safe; it must precede the first random nonce.
    static int const status = sodium_init();
    if (status < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

ByteBuffer encrypt(ByteBufferView plain, Key const& key) {
    ensureInitialised();
    // With a 24-byte nonce and a 16-byte tag, 100 plain bytes make a block of 140.
    ByteBuffer block(nonceSize + plain.size() + tagSize);
    randombytes_buf(block.data(), nonceSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(block.data() + nonceSize, &written, plain.data(), plain.size(),
                                               nullptr, 0, nullptr, block.data(), key.data());
    block.resize(nonceSize + static_cast<std::size_t>(written));
    return block;
}

std::optional<ByteBuffer> decrypt(ByteBufferView const& block, Key const& key) {
    // Keeps the unsigned subtraction below from wrapping; a block of exactly 40 bytes passes and
    // stands for empty plaintext.
    if (block.size() < nonceSize + tagSize) return std::nullopt;
    ensureInitialised();
    ByteBuffer plain(block.size() - nonceSize - tagSize);
    unsigned long long written = 0;
    // A non-zero result means that the tag did not verify, as with another key or altered bytes.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &written, nullptr, block.data() + nonceSize,
                                                   block.size() - nonceSize, nullptr, 0, block.data(),
                                                   key.data()) != 0)
        return std::nullopt;
    plain.resize(static_cast<std::size_t>(written));
    return plain;
}

}  // namespace MonoCypher
}  // namespace Cryptography
}  // namespace Kalvenor
