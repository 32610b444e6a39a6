/*
 * Keeps views of enciphered resource blocks grouped by name and, on each query, joins the blocks
 * of one name and deciphers the result. Nothing deciphered is stored, so a query leaves the
 * repository unchanged.
 */
#include "plugin/Repository_KalvenorSeg.h"

#include <cstring>

#include "host/core/crypto/MonoCypher.h"
#include "host/core/log/Log.h"
#include "host/core/util/ByteBuffer.h"

namespace Kalvenor {

Repository_KalvenorSeg::Repository_KalvenorSeg()
    : Repository_KalvenorSeg(storedResources(), storedResourceKey()) {}

Repository_KalvenorSeg::Repository_KalvenorSeg(std::vector<StoredResource> const& resources,
                                               std::array<unsigned char, 32> const& key)
    : m_key(key) {
    // Entries sharing a name are collected in list order, and `query()` joins them in that order,
    // so reordering the list would scramble a split resource.
    for (auto const& resource : resources)
        m_resources[resource.name].push_back(ByteBufferView(resource.data, resource.size));
}

Repository_KalvenorSeg::~Repository_KalvenorSeg() = default;

std::string Repository_KalvenorSeg::name() const {
    return "KalvenorSeg";
}

bool Repository_KalvenorSeg::contains(std::string_view const& resourceName) const {
    // The map's keys are `std::string`, so the view is copied for the lookup.
    return m_resources.count(std::string(resourceName)) > 0;
}

std::optional<ByteBuffer> Repository_KalvenorSeg::query(std::string_view const& resourceName) const {
    auto it = m_resources.find(std::string(resourceName));
    if (it == m_resources.end()) return std::nullopt;

    ByteBuffer stored;
    auto const& blocks = it->second;
    if (blocks.size() == 1) {
        stored = blocks.front().copy();
    } else {
        std::size_t total = 0;
        for (auto const& block : blocks) total += block.size();
        stored.resize(total);
        std::size_t offset = 0;
        for (auto const& block : blocks) {
            // Skips empty blocks, whose data pointer may be null, which `memcpy` does not allow
            // even for zero bytes.
            if (block.size() > 0) std::memcpy(stored.data() + offset, block.data(), block.size());
            offset += block.size();
        }
    }

    // Deciphering needs the joined bytes, as the blocks are pieces of one enciphered text.
    auto plain = Cryptography::MonoCypher::decrypt(stored.view(), m_key);
    if (!plain)
        KALVENOR_LOG(Log::Error, "Core.Resource.Repository",
                     "Error during decryption of resource " + std::string(resourceName) +
                         " from repository " + name());
    return plain;
}

}  // namespace Kalvenor
