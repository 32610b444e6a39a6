/*
 * Packs one lock flag per byte value into 32-bit words; value >> 5 is at most 7, so eight words
 * cover every value.
 */
#include "seg/tools/LabelLock.h"

namespace Kalvenor::Seg {

namespace {
constexpr int kWordCount = 8;
}

LabelLock::LabelLock() : m_flags(kWordCount, 0u) {}

void LabelLock::setLocked(unsigned char value, bool locked) {
    // Value 37 lands in word 1, bit 5.
    unsigned int const bit = 1u << (value & 31u);
    unsigned int& word = m_flags[value >> 5];
    word = locked ? (word | bit) : (word & ~bit);
}

bool LabelLock::locked(unsigned char value) const { return (m_flags[value >> 5] >> (value & 31u)) & 1u; }

void LabelLock::setAll(bool locked) {
    for (unsigned int& word : m_flags) word = locked ? 0xFFFFFFFFu : 0u;
}

}  // namespace Kalvenor::Seg
