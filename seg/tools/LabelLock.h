#pragma once

#include <vector>

namespace Kalvenor::Seg {

/// The set of label values (0 to 255) that painting leaves untouched.
///
/// Stored as eight 32-bit words: value v owns bit (v & 31) of word (v >> 5). Shaders receive the
/// words unchanged as the uniform array "u_preserveLabels" and test a value the same way.
class LabelLock {
public:
    LabelLock();

    void setLocked(unsigned char value, bool locked);
    bool locked(unsigned char value) const;
    void setAll(bool locked);

    /// The eight words themselves, for handing to a shader.
    std::vector<unsigned int>& flags() { return m_flags; }
    std::vector<unsigned int> const& flags() const { return m_flags; }

private:
    std::vector<unsigned int> m_flags;
};

}  // namespace Kalvenor::Seg
