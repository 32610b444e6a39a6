/*
 * Keeps one process-wide list of repository pointers and answers resource loads from it, with
 * registration order deciding who is asked first. Every access takes the same lock, and load()
 * holds it while calling into a repository, so another thread's removal waits until the query
 * returns. The list does not own its entries, so a repository must stay alive while it is
 * registered.
 */
#include "host/core/resource/Resource.h"

#include "host/core/log/Log.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace Kalvenor {
namespace Resource {

namespace {

constexpr char const* kCategory = "Core.Resource.Repository";

struct Registry {
    std::recursive_mutex mutex;  // a repository's query may load other resources
    std::vector<Repository const*> repositories;
};

Registry& registry() {
    static Registry* instance = new Registry;  // never destroyed: repositories may unregister at exit
    return *instance;
}

}  // namespace

void addRepository(Repository const* repository) {
    if (!repository) return;
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Compares pointers before names, so adding the same repository again returns without a
    // duplicate-name warning.
    if (std::find(r.repositories.begin(), r.repositories.end(), repository) != r.repositories.end()) return;
    std::string const name = repository->name();
    for (Repository const* other : r.repositories)
        if (other->name() == name)
            KALVENOR_LOG(Log::Warning, kCategory,
                         "A repository named " + name + " is already registered; paths naming " + name +
                             " reach the earlier one");
    r.repositories.push_back(repository);
}

void removeRepository(Repository const* repository) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    r.repositories.erase(std::remove(r.repositories.begin(), r.repositories.end(), repository),
                         r.repositories.end());
}

std::vector<Repository const*> repositories() {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    // Returns a copy, so the caller can iterate without the lock, but its pointers are valid only
    // as long as the repositories live.
    return r.repositories;
}

std::optional<ByteBuffer> load(std::string_view path) {
    Registry& r = registry();
    std::lock_guard<std::recursive_mutex> lock(r.mutex);
    std::size_t const slash = path.find('/');
    // "Repo/a/b" asks "Repo" for "a/b", and its answer is final even when empty. If no repository
    // has that name, the loop below searches for the whole path, slash included.
    if (slash != std::string_view::npos) {
        std::string_view const repositoryName = path.substr(0, slash);
        for (Repository const* repository : r.repositories)
            if (repository->name() == repositoryName) return repository->query(path.substr(slash + 1));
    }
    for (Repository const* repository : r.repositories) {
        if (!repository->contains(path)) continue;
        KALVENOR_LOG(Log::Debug, kCategory,
                     "Resource " + std::string(path) + " found in repository " + repository->name());
        return repository->query(path);
    }
    KALVENOR_LOG(Log::Warning, kCategory, "Resource " + std::string(path) + " not found in any repository");
    return std::nullopt;
}

}  // namespace Resource
}  // namespace Kalvenor
