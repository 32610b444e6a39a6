/*
 * Packs enumerators into one 32-bit word and offers set operations on it. A single enumerator
 * converts to a set implicitly, while raw bits need an explicit conversion, so a plain integer
 * cannot slip in unnoticed. The compound assignments change the word in place, and the binary
 * operators apply them to by-value copies of their operands.
 */
#pragma once

#include <cstdint>
#include <type_traits>

namespace Kalvenor {

/// A set of flags of the enumeration `E`, whose values are single bits, held in 32 bits.
template <typename E>
class Flags {
    static_assert(std::is_enum_v<E>, "Flags needs an enumeration");

public:
    constexpr Flags() = default;
    constexpr Flags(E flag) : m_bits(static_cast<std::uint32_t>(flag)) {}
    constexpr explicit Flags(std::uint32_t bits) : m_bits(bits) {}

    constexpr std::uint32_t bits() const { return m_bits; }
    /// Whether every bit of `flag` is set (false for a zero flag).
    constexpr bool test(E flag) const {
        auto const bits = static_cast<std::uint32_t>(flag);
        return bits != 0 && (m_bits & bits) == bits;
    }
    constexpr bool any() const { return m_bits != 0; }
    constexpr bool none() const { return m_bits == 0; }

    constexpr Flags& set(E flag, bool on = true) {
        auto const bits = static_cast<std::uint32_t>(flag);
        // Clearing leaves the other bits alone: 0b0111 with flag 0b0010 switched off becomes
        // 0b0101.
        m_bits = on ? (m_bits | bits) : (m_bits & ~bits);
        return *this;
    }
    constexpr Flags& reset(E flag) { return set(flag, false); }

    constexpr Flags& operator|=(Flags other) {
        m_bits |= other.m_bits;
        return *this;
    }
    constexpr Flags& operator&=(Flags other) {
        m_bits &= other.m_bits;
        return *this;
    }
    constexpr Flags& operator^=(Flags other) {
        m_bits ^= other.m_bits;
        return *this;
    }
    friend constexpr Flags operator|(Flags a, Flags b) { return a |= b; }
    friend constexpr Flags operator&(Flags a, Flags b) { return a &= b; }
    friend constexpr Flags operator^(Flags a, Flags b) { return a ^= b; }
    // Flips all 32 bits, whether or not an enumerator names them, so the result suits masking with
    // `&=` better than comparing with a list of flags.
    constexpr Flags operator~() const { return Flags(~m_bits); }
    friend constexpr bool operator==(Flags a, Flags b) { return a.m_bits == b.m_bits; }
    friend constexpr bool operator!=(Flags a, Flags b) { return a.m_bits != b.m_bits; }
    constexpr explicit operator bool() const { return any(); }

private:
    std::uint32_t m_bits = 0;
};

}  // namespace Kalvenor
