#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Kalvenor {

class DataComponentBase;

/// Creates data components by their id, so that components stored with data (e.g.
/// "ContoursStorageComponent") are recreated when the data is read back.
///
/// Every registration has an owner: the plug-in that made it, or the host (empty owner). The
/// plug-in loader drops a plug-in's registrations before it unloads the plug-in's code, so no
/// creator outlives the code it calls.
class DataComponentFactory {
public:
    using Creator = std::function<std::unique_ptr<DataComponentBase>()>;

    static DataComponentFactory& get();

    /// Registers a creator under `name`, owned by the current owner (see `OwnerScope`). A later
    /// registration of the same name replaces the earlier one.
    void registerComponent(std::string const& name, Creator creator);
    void registerComponent(std::string const& name, Creator creator, std::string const& owner);

    /// A new component of that id, or null when none is registered.
    std::unique_ptr<DataComponentBase> create(std::string const& name) const;
    bool isRegistered(std::string const& name) const;
    /// The owner of the registration of `name`; empty for the host or when there is none.
    std::string owner(std::string const& name) const;

    /// Drops every registration of this owner.
    void unregisterOwner(std::string const& owner);

    /// While it exists, registrations that name no owner belong to `owner` (the loader opens one
    /// around a plug-in's initialisation). Scopes nest.
    class OwnerScope {
    public:
        explicit OwnerScope(std::string owner);
        ~OwnerScope();
        OwnerScope(OwnerScope const&) = delete;
        OwnerScope& operator=(OwnerScope const&) = delete;

    private:
        std::string m_previous;
    };

private:
    DataComponentFactory() = default;

    struct Registration {
        std::string name;
        Creator creator;
        std::string owner;
    };

    mutable std::mutex m_mutex;
    std::vector<Registration> m_registrations;
    std::string m_currentOwner;
};

}  // namespace Kalvenor
