#pragma once

#include "host/core/factory/Flags.h"
#include "host/core/filesystem/Path.h"
#include "host/core/log/Log.h"
#include "host/core/properties/Properties.h"
#include "host/data/algorithm/Algorithm.h"
#include "host/data/algorithm/IoAlgorithm.h"
#include "host/data/model/DataList.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace Kalvenor {

namespace AlgorithmFactoryDetail {
/// Whether a file algorithm class offers `static bool supportsFile(Filesystem::Path const&)`.
template <typename T, typename = void>
struct HasSupportsFile : std::false_type {};
template <typename T>
struct HasSupportsFile<T, std::void_t<decltype(T::supportsFile(std::declval<Filesystem::Path const&>()))>>
    : std::true_type {};
}  // namespace AlgorithmFactoryDetail

/// A named set of algorithm registrations: each entry has an id (prefixed with the factory's
/// name), a ";"-separated menu path, attribute flags and the functions that test a data list and
/// create the algorithm on it.
///
/// Algorithms that read or write files (`IoAlgorithm`) are kept apart from the others: they are
/// listed, looked up, tested and created only through the "Io" operations.
class AlgorithmFactory {
public:
    struct Descriptor {
        /// Host attributes of a registration; stored with the descriptor, not interpreted by the
        /// factory.
        enum AlgorithmAttributes : std::uint32_t {
            NoAttributes = 0,
            Advanced = 2,  ///< listed only where advanced algorithms are shown
        };

        std::string id;    ///< registered id, "<factory name>.<id>"
        std::string name;  ///< menu path, category first: "Segmentation;Labeling"
        Flags<AlgorithmAttributes> attributes;
        /// Creates the algorithm on a data list; null when the list does not suit it or creation
        /// failed.
        std::function<std::unique_ptr<Algorithm>(DataList const&)> create;
        /// Answers whether the class accepts the data list, without creating anything.
        std::function<bool(DataList const&)> compatible;
        /// File algorithms only: answers whether the class can read the file (empty when the class
        /// reads no files).
        std::function<bool(Filesystem::Path const&)> compatibleFile;
    };
    using Attributes = Flags<Descriptor::AlgorithmAttributes>;

    /// `name` prefixes every registered id; `visible` says whether the host lists the factory's
    /// algorithms in its menu.
    AlgorithmFactory(std::string const& name, bool visible);
    virtual ~AlgorithmFactory();
    AlgorithmFactory(AlgorithmFactory const&) = delete;
    AlgorithmFactory& operator=(AlgorithmFactory const&) = delete;

    std::string const& name() const { return m_name; }
    bool isVisible() const { return m_visible; }

    /// Creates the ordinary algorithm registered under `id` on the data list; null when the id is
    /// unknown or the class declines the data.
    virtual std::unique_ptr<Algorithm> instantiateAlgorithm(std::string const& id, DataList const& data) const;
    /// The same for the file algorithms.
    virtual std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(std::string const& id,
                                                                DataList const& data) const;
    /// The ordinary descriptors whose class accepts the data list, in registration order.
    virtual std::vector<Descriptor> compatibleDescriptors(DataList const& data) const;
    /// The file algorithms whose class accepts the data list (those that can write it).
    virtual std::vector<Descriptor> compatibleIoDescriptors(DataList const& data) const;
    /// The file algorithms whose class can read the file at `path`.
    virtual std::vector<Descriptor> compatibleIoDescriptors(Filesystem::Path const& path) const;
    /// The descriptor registered under `id` among the ordinary algorithms, or among the file
    /// reading and writing algorithms (`IoAlgorithm`) when `ioAlgorithm` is true. A descriptor
    /// with empty id and name when there is none.
    virtual Descriptor algorithmDescriptor(std::string const& id, bool ioAlgorithm) const;
    /// The ordinary descriptors in registration order.
    virtual std::vector<Descriptor> const& algorithmDescriptors() const { return m_descriptors; }
    /// The file algorithms' descriptors in registration order.
    virtual std::vector<Descriptor> const& ioAlgorithmDescriptors() const { return m_ioDescriptors; }
    /// Whether the host puts this factory before the ones already registered, so that its ids and
    /// answers are found first; false by default.
    virtual bool addAlgorithmFactoryToFront() const { return false; }

    /// The id registered for an algorithm class, or an empty text.
    std::string algorithmId(std::type_index type) const;

    /// Registers `T` under `id` (prefixed with the factory's name) and the menu path `name`.
    /// `T::createCompatible(DataList const&, Algorithm**)` answers for a data list and, given an
    /// out-pointer, creates the algorithm; a file algorithm that reads files also offers
    /// `T::supportsFile(Filesystem::Path const&)`. A second registration of an id is ignored with
    /// a warning; a class registered again maps to its latest id. Default properties, when given,
    /// configure every created algorithm.
    template <typename T>
    void registerAlgorithm(std::string id, std::string name, Attributes attributes = {},
                           std::optional<Properties> defaultProperties = std::nullopt) {
        if (!m_name.empty()) id = m_name + "." + id;
        if (hasDescriptor(id)) {
            KALVENOR_LOG(Log::Warning, "AlgorithmFactory", "Algorithm already registered: " + id);
            return;
        }
        Descriptor descriptor;
        descriptor.id = id;
        descriptor.name = name;
        descriptor.attributes = attributes;
        descriptor.create = [id, name, defaultProperties](DataList const& data) -> std::unique_ptr<Algorithm> {
            Algorithm* created = nullptr;
            try {
                T::createCompatible(data, &created);
            } catch (std::exception const& e) {
                // An algorithm stored before the throw is released with the failed attempt.
                std::unique_ptr<Algorithm> discarded(created);
                KALVENOR_LOG(Log::Error, "", "Cannot create algorithm " + name + ": " + e.what());
                return nullptr;
            }
            std::unique_ptr<Algorithm> algorithm(created);
            if (algorithm) stampCreatedAlgorithm(*algorithm, id, name, data, defaultProperties);
            return algorithm;
        };
        descriptor.compatible = [](DataList const& data) { return T::createCompatible(data, nullptr); };
        if constexpr (std::is_base_of_v<IoAlgorithm, T>) {
            if constexpr (AlgorithmFactoryDetail::HasSupportsFile<T>::value)
                descriptor.compatibleFile = [](Filesystem::Path const& path) {
                    return bool(T::supportsFile(path));
                };
            m_ioDescriptors.push_back(std::move(descriptor));
        } else {
            m_descriptors.push_back(std::move(descriptor));
        }
        m_typeIds[std::type_index(typeid(T))] = id;
    }

    /// The display name of a menu path: its last ";"-separated piece.
    static std::string displayName(std::string const& menuPath);

private:
    bool hasDescriptor(std::string const& id) const;
    /// Finishes a created algorithm: factory info, global settings of I/O algorithms, defaults.
    static void stampCreatedAlgorithm(Algorithm& algorithm, std::string const& id, std::string const& menuPath,
                                      DataList const& data, std::optional<Properties> const& defaultProperties);

    std::string m_name;
    bool m_visible;
    std::vector<Descriptor> m_descriptors;
    std::vector<Descriptor> m_ioDescriptors;
    std::unordered_map<std::type_index, std::string> m_typeIds;
};

}  // namespace Kalvenor
