#pragma once

#include "host/core/resource/Resource.h"
#include "host/core/util/ByteBufferView.h"
#include "plugin/StoredResource.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Kalvenor {

/// The resource repository "KalvenorSeg": serves the plug-in's fragment shader sources by bare
/// name ("LabelPainter.frag"; users load "KalvenorSeg/LabelPainter.frag"). The sources are kept
/// enciphered in the library and deciphered anew on every query.
///
/// The destructor of the base takes the repository out of the resource registry.
class Repository_KalvenorSeg : public Resource::Repository {
public:
    /// The shader sources and key the build stored in the library.
    Repository_KalvenorSeg();
    /// Other stored resources under another key; the views must outlive the repository.
    Repository_KalvenorSeg(std::vector<StoredResource> const& resources, std::array<unsigned char, 32> const& key);
    ~Repository_KalvenorSeg() override;

    std::string name() const override;
    /// Whether a resource of exactly this name exists; says nothing about whether it deciphers.
    bool contains(std::string_view const& resourceName) const override;
    /// The deciphered bytes of the resource; empty for an unknown name (silently) or when
    /// deciphering fails (logged at level 4 in "Core.Resource.Repository").
    std::optional<ByteBuffer> query(std::string_view const& resourceName) const override;

private:
    std::unordered_map<std::string, std::vector<ByteBufferView>> m_resources;
    std::array<unsigned char, 32> m_key;
};

}  // namespace Kalvenor
