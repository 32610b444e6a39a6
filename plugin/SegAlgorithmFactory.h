#pragma once

#include "host/data/component/DataComponentBase.h"
#include "host/data/factory/AlgorithmFactory.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Kalvenor {

class DataComponentBase;

/// The plug-in's algorithm factory ("Seg"): registers the algorithms of the registration table,
/// in table order, then the plug-in's data components.
class SegAlgorithmFactory : public AlgorithmFactory {
public:
    /// One row of the registration table. `registerRow` registers the row's class; it is null
    /// while that class is not yet part of the plug-in, and such a row registers nothing.
    struct Row {
        char const* id;                 ///< without the factory prefix
        char const* algorithmClass;     ///< the class the row registers
        char const* menuPath;
        std::uint32_t attributes;
        void (*registerRow)(AlgorithmFactory& factory, Row const& row);
    };

    /// One data component the factory registers with the host's data-component factory; the
    /// creator is null while the component class is not yet part of the plug-in.
    struct ComponentRow {
        char const* name;
        std::unique_ptr<DataComponentBase> (*create)();
    };

    SegAlgorithmFactory();
    ~SegAlgorithmFactory() override;

    static std::vector<Row> const& registrationTable();
    static std::vector<ComponentRow> const& componentTable();

    /// Registers every row of `rows` that has a class with `factory`, in order, then every
    /// component of `components` that has a creator with the host's data-component factory.
    static void registerTables(AlgorithmFactory& factory, std::vector<Row> const& rows,
                               std::vector<ComponentRow> const& components);

    /// Row functions: registers `T` under the row's id and menu path with its attributes, without
    /// default properties; creates a default-constructed component `T`.
    template <typename T>
    static void registerClass(AlgorithmFactory& factory, Row const& row) {
        factory.registerAlgorithm<T>(row.id, row.menuPath, AlgorithmFactory::Attributes(row.attributes));
    }
    template <typename T>
    static std::unique_ptr<DataComponentBase> createComponent() {
        return std::make_unique<T>();
    }
};

}  // namespace Kalvenor
