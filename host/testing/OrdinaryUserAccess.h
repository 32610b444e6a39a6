#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

// Header-only, so that suites which link only the data library can use it.
namespace Kalvenor::Testing {

/// While it lives, the calling thread opens and searches files as an ordinary user does: root's way
/// past file permissions (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is out of its effective
/// capabilities, so that a file at mode 000 cannot be opened. The capabilities stay permitted and
/// come back as the object ends. Only the calling thread changes; a thread that never had them is
/// left as it is. Unlike becoming another user, it needs no process of its own, and the files of
/// the test stay the test's.
class OrdinaryUserAccess {
public:
    OrdinaryUserAccess() {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &=
            ~((std::uint32_t(1) << CAP_DAC_OVERRIDE) | (std::uint32_t(1) << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~OrdinaryUserAccess() {
        if (m_lowered) ::syscall(SYS_capset, &m_header, m_saved);
    }
    OrdinaryUserAccess(OrdinaryUserAccess const&) = delete;
    OrdinaryUserAccess& operator=(OrdinaryUserAccess const&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};

}  // namespace Kalvenor::Testing
