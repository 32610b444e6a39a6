/*
 * Tests authenticated encryption: encrypt returns a block longer than the text by a nonce and a
 * tag, and decrypt returns the text, or nothing when the key is wrong or the block was changed or
 * cut.
 */
#include "host/core/crypto/MonoCypher.h"

#include <gtest/gtest.h>

using namespace Kalvenor;
namespace MonoCypher = Kalvenor::Cryptography::MonoCypher;

namespace {

// Deterministic key bytes, wrapping at 256: seed 3 gives 3, 10, 17 and so on. Another seed changes
// every byte.
MonoCypher::Key testKey(std::uint8_t seed) {
    MonoCypher::Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed + i * 7);
    return key;
}

}  // namespace

TEST(MonoCypher, RoundTripWithRandomNonceInFront) {
    std::string const text = "uniform sampler2D u_labels;\nvoid main() {}\n";
    auto const key = testKey(3);
    ByteBuffer first = MonoCypher::encrypt(ByteBufferView(text), key);
    ByteBuffer second = MonoCypher::encrypt(ByteBufferView(text), key);
    EXPECT_EQ(first.size(), MonoCypher::nonceSize + text.size() + MonoCypher::tagSize);
    EXPECT_NE(first, second);  // fresh nonce every time
    auto plain = MonoCypher::decrypt(first, key);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->view().asStringView(), text);

    // An empty text is a valid result, an optional holding an empty buffer, and so differs from a
    // failure.
    auto empty = MonoCypher::decrypt(MonoCypher::encrypt(ByteBufferView(), key), key);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(MonoCypher, TamperWrongKeyAndShortInputGiveNothing) {
    auto const key = testKey(3);
    ByteBuffer block = MonoCypher::encrypt(ByteBufferView(std::string("secret text")), key);
    EXPECT_FALSE(MonoCypher::decrypt(block, testKey(4)));
    // Flips one bit in the first byte, in the one at offset nonceSize and in the last.
    for (std::size_t position : {std::size_t(0), MonoCypher::nonceSize, block.size() - 1}) {
        ByteBuffer tampered = block.view().copy();
        tampered.data()[position] ^= 1;
        EXPECT_FALSE(MonoCypher::decrypt(tampered, key)) << position;
    }
    // One byte less than the block of an empty text, the shortest there is.
    EXPECT_FALSE(
        MonoCypher::decrypt(block.view().subView(0, MonoCypher::nonceSize + MonoCypher::tagSize - 1), key));
    EXPECT_FALSE(MonoCypher::decrypt(ByteBufferView(), key));
}
